// A small program that calls CivetWeb, built twice to prove the export check: with the
// mg_* export list (must pass) and with every default-visibility symbol exported (must
// be caught, because of the function below).
#include <civetweb.h>

#include <cstdio>

extern "C" __attribute__((visibility("default"))) int fernhollow_probe_visible(int x) {
    return x + 1;
}

int main() {
    std::printf("CivetWeb %s, %d\n", mg_version(), fernhollow_probe_visible(1));
    return 0;
}
