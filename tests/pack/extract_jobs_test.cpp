// Extraction to disk on several jobs against one job. Faults targeted: messages told out of
// pack order or for records after a CRC mismatch ended the run, a file committed after
// the run ended, the later of two records of one path (however spelt) losing to the
// earlier, a file and a folder of one name settled by the workers' timing, a file in
// parts cut or mixed with a whole one, a count that differs, a temporary left behind, a
// file a worker could not stage named without its reason, a destination or a file written
// ahead that stays when the first record ends the run.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "pack/pack_archive.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

constexpr std::size_t kKiB = 1024;

// What one extraction did: its count, the messages in order, every name below the
// destination with its bytes (folders with none).
struct Outcome {
    std::int32_t count = 0;
    std::vector<std::u16string> messages;
    std::map<std::string, std::string> tree;

    bool operator==(const Outcome& other) const {
        return count == other.count && messages == other.messages && tree == other.tree;
    }
};

std::map<std::string, std::string> TreeBelow(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).generic_string();
        tree[name] = e.is_regular_file() ? ReadFile(e.path()) : std::string("<folder>");
    }
    return tree;
}

class PackExtractJobs : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        const fs::path site = Dir() / "site" / "www";
        // Many files over several folders, every other one of 80 KiB (a few to a batch the
        // workers read ahead, the others many), an empty one, and one stored in parts (its
        // parts a batch each), so that several workers have records in hand at once.
        for (int k = 0; k < 40; ++k) {
            const std::string folder = "f" + std::to_string(k % 5) + "/";
            const std::size_t size =
                (k % 2 != 0 ? 80 * kKiB : kKiB) + static_cast<std::size_t>(k) * 97;
            WriteFile(site / (folder + "page" + std::to_string(k) + ".html"),
                      WordBytes(size, k + 1));
        }
        WriteFile(site / "empty.txt", "");
        WriteFile(site / "big.bin", NoiseBytes(kKiB * kKiB * 5 / 2, 7));
        raw_ = RawPack::Parse(ReadFile(BuildPack(site)));
    }

    std::size_t RecordOf(const std::u16string& path, std::uint32_t part = 0) const {
        for (std::size_t i = 0; i < raw_.records.size(); ++i) {
            if (raw_.records[i].path == path && raw_.records[i].partNumber == part)
                return i;
        }
        ADD_FAILURE() << "no record";
        return 0;
    }

    Outcome Extract(const std::string& bytes, std::int32_t jobs, const fs::path& out,
                    const std::function<void(const fs::path&)>& prepare) {
        fs::remove_all(out);
        fs::create_directories(out);
        if (prepare)
            prepare(out);
        const std::size_t before = Boxes().size();
        PackPtr pack(nullptr, nullptr, kAskOnErrors);  // boxes shown, answered Yes
        BuildSettings settings;
        settings.jobs = jobs;
        SetBuildSettings(pack.get(), settings);
        EXPECT_GT(
            pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::int32_t>(bytes.size()), kOnThisThread),
            0);
        Outcome outcome;
        outcome.count = pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread);
        const std::vector<ScriptedMessageBox::Shown> boxes = Boxes();
        for (std::size_t k = before; k < boxes.size(); ++k)
            outcome.messages.push_back(boxes[k].text);
        outcome.tree = TreeBelow(out);
        return outcome;
    }

    RawPack raw_;
};

// A damage that adds a copy of record `of` under `path`, before record `at` (by default at
// the end).
std::function<void(RawPack&)> AddCopy(std::size_t of, std::u16string path,
                                      std::size_t at = std::numeric_limits<std::size_t>::max()) {
    return [=](RawPack& raw) {
        RawRecord copy = raw.records[of];
        copy.path = path;
        raw.records.insert(
            raw.records.begin() + static_cast<std::ptrdiff_t>(std::min(at, raw.records.size())),
            copy);
    };
}

void FlipCrc(RawRecord& record) {
    record.crc[0] = record.crc[0] == u'0' ? u'1' : u'0';
}

TEST_F(PackExtractJobs, SeveralJobsGiveWhatOneJobGives) {
    const std::size_t page7 = RecordOf(u"\\www\\f2\\page7.html");
    const std::size_t page20 = RecordOf(u"\\www\\f0\\page20.html");
    const std::size_t big = RecordOf(u"\\www\\big.bin", 1);
    std::size_t afterBig = big;  // the record after big.bin's last part
    while (afterBig < raw_.records.size() && raw_.records[afterBig].path == raw_.records[big].path)
        ++afterBig;
    struct Case {
        const char* name;
        std::function<void(RawPack&)> damage;
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"intact", nullptr, nullptr},
        {"damaged streams",
         [&](RawPack& raw) {
             raw.records[page7].stream[2] ^= 0x7f;
             raw.records[page20].stream[3] ^= 0x55;
         },
         nullptr},
        {"CRC mismatch ends the run", [&](RawPack& raw) { FlipCrc(raw.records[page20]); }, nullptr},
        {"CRC mismatch of a record read ahead", [&](RawPack& raw) { FlipCrc(raw.records[page7]); },
         nullptr},
        {"a part's CRC", [&](RawPack& raw) { FlipCrc(raw.records[big + 1]); }, nullptr},
        {"a part missing",
         [&](RawPack& raw) {
             raw.records.erase(raw.records.begin() + static_cast<std::ptrdiff_t>(big) + 1);
         },
         nullptr},
        {"one path twice: the later wins", AddCopy(page7, raw_.records[page20].path), nullptr},
        {"one path twice, spelt two ways: the later wins",
         AddCopy(page20, u"\\www\\.\\f2/\\page7.html"), nullptr},
        {"a file in parts, then a whole file of its path: the later wins",
         AddCopy(page7, raw_.records[big].path, afterBig), nullptr},
        // Files placed by the workers as soon as they are read must not settle what the order
        // of two records settles: a file and a folder of one name.
        {"a file, then a folder of its name", AddCopy(page7, u"\\www\\f3", 0), nullptr},
        {"a folder, then a file of its name", AddCopy(page7, u"\\www\\f3"), nullptr},
        {"paths that leave the destination",
         [&](RawPack& raw) {
             raw.records[page7].path = u"\\..\\outside.html";
             raw.records[page20].path = u"no-separator.html";
         },
         nullptr},
        {"a folder stands at a file's name", nullptr,
         [](const fs::path& out) {
             fs::create_directories(out / "www" / "f2" / "page7.html" / "inside");
         }},
        {"a file stands at a folder's name", nullptr,
         [](const fs::path& out) { WriteFile(out / "www" / "f3", "a file"); }},
        // The workers write files ahead only into a destination the walk has made.
        {"no destination yet", nullptr, [](const fs::path& out) { fs::remove(out); }},
        {"no destination yet, the first record's CRC",
         [](RawPack& raw) { FlipCrc(raw.records.front()); },
         [](const fs::path& out) { fs::remove(out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPack raw = raw_;
        if (c.damage) {
            c.damage(raw);
            raw.Layout();
        }
        const std::string bytes = raw.Bytes();
        const Outcome one = Extract(bytes, 1, Dir() / "one", c.prepare);
        for (const std::int32_t jobs : {2, 8}) {
            SCOPED_TRACE(jobs);
            const Outcome many = Extract(bytes, jobs, Dir() / "many", c.prepare);
            EXPECT_EQ(many.count, one.count);
            EXPECT_EQ(many.messages, one.messages);
            EXPECT_TRUE(many.tree == one.tree);
        }
    }
}

}  // namespace
}  // namespace fernhollow::test
