// One running copy of a program per user: a later launch brings the first one's window to
// the front instead of starting again.
#pragma once

#include <string>

namespace fernhollow {

// Claims the name for this process until it ends. True: no other copy of the program
// runs for this user, and this one now answers later launches. False: another copy runs
// and has been asked to bring its window to the front (Linux: a message on its socket;
// Windows: its window raised from here); this process should end.
bool ClaimSingleInstance(const std::string& name);

// True once for every request of a later launch to come to the front since the last
// call (Linux; on Windows the later launch raises the window itself). Any thread.
bool TakeForwardRequest();

}  // namespace fernhollow
