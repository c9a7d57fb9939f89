// A small program that calls CivetWeb, built several ways to prove the export check: with
// the mg_* export list (must pass, also under --export-dynamic) and with every
// default-visibility symbol exported (must be caught, because of the function below).
// The map and std::to_string instantiate libstdc++ templates, which have default
// visibility whatever our own visibility is.
#include <civetweb.h>

#include <cstdio>
#include <map>
#include <string>

extern "C" __attribute__((visibility("default"))) int fernhollow_probe_visible(int x) {
    return x + 1;
}

int main(int argc, char**) {
    std::map<std::u16string, unsigned> values{{u"a", 1u}};
    values[u"b"] = static_cast<unsigned>(argc);
    std::string text = std::to_string(values.size() * 1000003u);
    std::printf("CivetWeb %s, %d, %s\n", mg_version(), fernhollow_probe_visible(1), text.c_str());
    return 0;
}
