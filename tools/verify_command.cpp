// verify: every record decompressed and checked against its CRC-32, nothing written. The
// records are checked side by side (--jobs), each in bounded memory, and every problem is
// named in index order.
#include <string>

#include "commands.h"
#include "pack/pack_verify.h"
#include "run_state.h"

namespace fernhollow::tools {

int VerifyCommand(const ParsedArgs& args) {
    int jobs = DefaultJobs();
    if (const std::string* v = args.Option("--jobs"); v && !ParseInt(*v, 1, 256, jobs))
        return UsageError("--jobs takes a number from 1 to 256");
    const std::string& packPath = args.positional[0];
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, nullptr);
    if (!pack)
        return kExitFailed;
    const size_t count = IndexRecords(pack).size();
    if (count == 0)
        return Status();
    const auto verified = static_cast<size_t>(VerifyRecords(pack, jobs));
    if (verified < count) {
        Out().Error("verified " + std::to_string(verified) + " of " + std::to_string(count) +
                    " records");
    }
    return Status();
}

}  // namespace fernhollow::tools
