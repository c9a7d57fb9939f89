// Writes deterministic benchmark data: the same bytes on every run and machine.
//
//   bench_pack_tree tree DIR [MB]   a tree of about MB MiB (default 50) of mixed files:
//                                   markup and code text, incompressible pictures,
//                                   structured binary tables, two files big enough to
//                                   be stored in parts at the default 8 MiB buffers
//   bench_pack_tree site DIR [N]    57 files shaped like a small web site
//                                   (514 to 391,622 bytes, about 1.8 MB in all); with N
//                                   above 57, N - 57 more small pages under DIR/bulk/
//                                   (300 to 3,000 bytes, 100 a folder), so that sites of
//                                   different entry counts serve the same 57 files
//   bench_pack_tree wide DIR [N [MB]]  N files of about MB MiB in all (default 7000, 80),
//                                   100 a folder, mixed as in a large documentation
//                                   site: mostly pages and sheets, some icons and
//                                   pictures that do not compress, a few tables
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Rng = std::mt19937_64;

const char* const kWords[] = {"<div class=\"card\">",
                              "</div>",
                              "<p>",
                              "</p>",
                              "<a href=\"/docs/index.html\">",
                              "</a>",
                              "margin: 0 auto;",
                              "padding: 1rem;",
                              "color: #334455;",
                              "function",
                              "return",
                              "const",
                              "let",
                              "=>",
                              "{",
                              "}",
                              "(",
                              ")",
                              ";",
                              "the",
                              "pack",
                              "index",
                              "stream",
                              "record",
                              "fern",
                              "hollow",
                              "server",
                              "window",
                              "request",
                              "response",
                              "content",
                              "type",
                              "length",
                              "and",
                              "of",
                              "to",
                              "in",
                              "is",
                              "for",
                              "with",
                              "on",
                              "that",
                              "this",
                              "by",
                              "from",
                              "at",
                              "as"};

std::string Text(size_t size, Rng& rng) {
    std::string out;
    out.reserve(size + 64);
    // A skewed word choice and short lines, roughly as in hand-written markup and code.
    std::geometric_distribution<size_t> pick(0.12);
    size_t column = 0;
    while (out.size() < size) {
        const size_t n = sizeof kWords / sizeof kWords[0];
        const std::string word = kWords[pick(rng) % n];
        out += word;
        column += word.size() + 1;
        if (column > 60 + rng() % 40) {
            out += '\n';
            out.append(rng() % 12, ' ');
            column = 0;
        } else {
            out += ' ';
        }
        if (rng() % 50 == 0)
            out += std::to_string(rng() % 100000);
    }
    out.resize(size);
    return out;
}

std::string Random(size_t size, Rng& rng) {
    std::string out(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = rng();
        for (int b = 0; b < 8; ++b)
            out[i + static_cast<size_t>(b)] = static_cast<char>(v >> (8 * b));
    }
    for (size_t i = size & ~size_t{7}; i < size; ++i) out[i] = static_cast<char>(rng());
    return out;
}

// Records of slowly varying little-endian numbers: compressible, but not like text.
std::string Table(size_t size, Rng& rng) {
    std::string out;
    out.reserve(size + 16);
    std::uint32_t a = 1000, b = 0;
    while (out.size() < size) {
        a += static_cast<std::uint32_t>(rng() % 17);
        b = static_cast<std::uint32_t>(rng() % 256);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(a >> (8 * i)));
        out.push_back(static_cast<char>(b));
        out.push_back(static_cast<char>(b ^ 0x5a));
    }
    out.resize(size);
    return out;
}

void Write(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

size_t LogUniform(size_t low, size_t high, Rng& rng) {
    std::uniform_real_distribution<double> d(std::log(static_cast<double>(low)),
                                             std::log(static_cast<double>(high)));
    return static_cast<size_t>(std::exp(d(rng)));
}

void MakeTree(const fs::path& root, size_t megabytes) {
    Rng rng(0xfe4e);
    const size_t target = megabytes << 20;
    const char* const folders[] = {
        "docs",       "docs/guide",        "docs/api",     "assets/css", "assets/js",
        "assets/img", "assets/img/photos", "assets/fonts", "data",       "data/tables",
        "src",        "src/lib",           "src/app",      "media"};
    const size_t folderCount = sizeof folders / sizeof folders[0];
    size_t written = 0;
    // Two large files first, so the tree always has files stored in parts.
    Write(root / "media" / "video.bin", Random(9 << 20, rng));
    Write(root / "data" / "dump.sql", Text(10 << 20, rng));
    written += 19 << 20;
    for (int n = 0; written < target; ++n) {
        const fs::path folder = root / folders[rng() % folderCount];
        const unsigned kind = static_cast<unsigned>(rng() % 10);
        std::string data, name;
        if (kind < 6) {
            static const char* const ext[] = {".html", ".css", ".js", ".txt", ".json", ".md"};
            data = Text(LogUniform(600, 400 << 10, rng), rng);
            name = "file" + std::to_string(n) + ext[rng() % 6];
        } else if (kind < 8) {
            static const char* const ext[] = {".png", ".jpg", ".woff2"};
            data = Random(LogUniform(2 << 10, 1500 << 10, rng), rng);
            name = "picture" + std::to_string(n) + ext[rng() % 3];
        } else {
            data = Table(LogUniform(4 << 10, 1 << 20, rng), rng);
            name = "table" + std::to_string(n) + ".dat";
        }
        written += data.size();
        Write(folder / name, data);
    }
}

void MakeSite(const fs::path& root, size_t entries) {
    Rng rng(0x57);
    // 57 files from 514 bytes to 391,622 bytes: pages, sheets, scripts, pictures, fonts.
    std::vector<size_t> sizes{514, 391622};
    while (sizes.size() < 57) sizes.push_back(LogUniform(800, 120 << 10, rng));
    for (size_t i = 0; i < sizes.size(); ++i) {
        const unsigned kind = static_cast<unsigned>(i % 6);
        fs::path path;
        std::string data;
        if (kind <= 2) {
            path = root / (i % 3 == 0 ? "" : "pages") / ("page" + std::to_string(i) + ".html");
            data = Text(sizes[i], rng);
        } else if (kind == 3) {
            path = root / "assets" / "css" / ("sheet" + std::to_string(i) + ".css");
            data = Text(sizes[i], rng);
        } else if (kind == 4) {
            path = root / "assets" / "js" / ("script" + std::to_string(i) + ".js");
            data = Text(sizes[i], rng);
        } else {
            path = root / "assets" / "img" / ("picture" + std::to_string(i) + ".png");
            data = Random(sizes[i], rng);
        }
        Write(path, data);
    }
    Rng bulk(0xb01c);
    for (size_t i = 57; i < entries; ++i) {
        const size_t n = i - 57;
        Write(root / "bulk" / ("part" + std::to_string(n / 100)) /
                  ("page" + std::to_string(n) + ".html"),
              Text(LogUniform(300, 3000, bulk), bulk));
    }
}

void MakeWide(const fs::path& root, size_t files, size_t megabytes) {
    Rng rng(0x7000);
    // Log-uniform sizes from 200 B to 1 MiB average about 120 KiB; scaled to the total.
    const double scale =
        static_cast<double>(megabytes << 20) / (static_cast<double>(files) * 120.0 * 1024.0);
    Write(root / "index.html", Text(2000, rng));
    for (size_t n = 1; n < files; ++n) {
        const fs::path folder = root / ("part" + std::to_string(n / 100));
        const size_t size = std::max<size_t>(
            64, static_cast<size_t>(scale * static_cast<double>(LogUniform(200, 1 << 20, rng))));
        const unsigned kind = static_cast<unsigned>(rng() % 20);
        if (kind < 16) {
            static const char* const ext[] = {".html", ".css", ".js", ".txt"};
            Write(folder / ("page" + std::to_string(n) + ext[rng() % 4]), Text(size, rng));
        } else if (kind < 19) {
            static const char* const ext[] = {".png", ".svgz", ".woff2"};
            Write(folder / ("icon" + std::to_string(n) + ext[rng() % 3]), Random(size, rng));
        } else {
            Write(folder / ("table" + std::to_string(n) + ".dat"), Table(size, rng));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: bench_pack_tree tree DIR [MB] | site DIR [ENTRIES] | wide DIR [N [MB]]\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "tree") {
        MakeTree(argv[2], argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 50);
    } else if (mode == "site") {
        MakeSite(argv[2], argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 57);
    } else if (mode == "wide") {
        MakeWide(argv[2], argc > 3 ? static_cast<size_t>(std::atoi(argv[3])) : 7000,
                 argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : 80);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    return 0;
}
