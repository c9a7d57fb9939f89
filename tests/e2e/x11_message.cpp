// Sends a window the client messages a window manager or a pager would send:
//   x11_message close WINDOW      WM_PROTOCOLS/WM_DELETE_WINDOW, as a close button does
//   x11_message maximize WINDOW   _NET_WM_STATE add maximised (horizontal and vertical)
//   x11_message restore WINDOW    _NET_WM_STATE remove maximised
// WINDOW is a decimal or 0x-prefixed window id on $DISPLAY. Exit status 0 when sent.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_message close|maximize|restore WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_message: cannot open the display\n");
        return 1;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.format = 32;
    Status sent = 0;
    if (std::strcmp(argv[1], "close") == 0) {
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, window, False, NoEventMask, &event);
    } else if (std::strcmp(argv[1], "maximize") == 0 || std::strcmp(argv[1], "restore") == 0) {
        event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
        event.xclient.data.l[0] = std::strcmp(argv[1], "maximize") == 0 ? 1 : 0;  // add : remove
        event.xclient.data.l[1] =
            static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.xclient.data.l[2] =
            static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.xclient.data.l[3] = 1;  // normal application
        sent = XSendEvent(display, DefaultRootWindow(display), False,
                          SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        std::fprintf(stderr, "x11_message: unknown message %s\n", argv[1]);
        XCloseDisplay(display);
        return 2;
    }
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}
