#pragma once
// Other programs' windows on the X server the application runs on, through the application's own xcb
// connection: finding a process's top-level window, re-parenting, moving, asking a window to close,
// named message numbers (atoms) and client messages sent to every top-level window.
// Every function is safe without an X server (offscreen): it then does nothing and reports failure.
#include <cstdint>
#include <string>
#include <vector>

namespace poshost::host::x11 {

using Window = uint32_t;

// True when the application is connected to an X server.
bool available();

// The root window of the first screen (0 without an X server).
Window rootWindow();

// The top-level windows, topmost first, hidden ones included. Under a window manager the client
// window inside each frame stands for the frame.
std::vector<Window> topLevelWindows();

// The process id a window carries in _NET_WM_PID; 0 when it carries none.
uint32_t windowPid(Window window);

// The process of the X client that made the window, as the X server knows it (X-Resource extension);
// 0 when the server cannot tell (no extension, a client on another machine, the window is gone).
uint32_t windowClientPid(Window window);

// The first top-level window (topmost first) whose _NET_WM_PID is `pid`. When no window carries that
// process id, the first top-level window without _NET_WM_PID whose X client is that process and that is
// one of the program's own windows: mapped, or carrying WM_CLASS or WM_PROTOCOLS (helper windows such
// as selection owners are unmapped and carry neither). 0 when there is none.
Window findProcessWindow(uint32_t pid);

// Whether the window exists and is mapped with all its ancestors.
bool isViewable(Window window);

struct Geometry {
    int x = 0, y = 0;          // relative to the parent
    int width = 0, height = 0; // inside the border
    Window parent = 0;
};
// False when the window does not exist.
bool geometry(Window window, Geometry& out);

// Makes `window` a child of `parent` at the position it has on the screen now; its size and mapped
// state stay. False when either window does not exist.
bool reparent(Window window, Window parent);

// Moves the window to (x, y) in its parent's coordinates; the size stays.
bool move(Window window, int x, int y);
// Moves and resizes the window (sizes below 1 become 1).
bool moveResize(Window window, int x, int y, int width, int height);

// Writes an empty caption (WM_NAME and _NET_WM_NAME) on the window.
void clearCaption(Window window);

// Asks the window's program to close it (WM_DELETE_WINDOW), without waiting for an answer.
void requestClose(Window window);

// The atom of a name, made when it does not exist yet; 0 when the name is empty or refused.
uint32_t internAtom(const std::string& name);

// Sends a 32-bit client message of the given type (data: `data0`, then zeros) to every top-level
// window except `except`, and returns once the server has taken every one of them.
void broadcastClientMessage(uint32_t type, uint32_t data0, Window except);

} // namespace poshost::host::x11
