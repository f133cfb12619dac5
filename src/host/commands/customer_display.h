#pragma once
// Hand-over of texts to the customer-display program, a separate program whose window is captioned
// "客显驱动" and whose class (the class part of WM_CLASS) is "TForm1". The host looks the window up
// anew for each text and hands the text over the X server:
//
//   1. The host makes a window of its own (input only, never shown) and stores the bytes in its
//      property POSHOST_COPYDATA (type POSHOST_COPYDATA, format 8): the text and a closing NUL.
//   2. It sends the display window a ClientMessage of type POSHOST_COPYDATA, format 32, with
//      data[0] = the host's window, data[1] = the property's atom, data[2] = the tag (dwData, 0 here),
//      data[3] = the byte count (cbData: text length + 1, the NUL included).
//   3. The display program reads the property and deletes it (get-property with delete). The host
//      waits for that deletion: when the call returns, the display has taken the text. It waits at
//      most a few seconds, and stops waiting when the display window goes away.
#include <string>
#include <string_view>

namespace poshost::host {

inline constexpr const char* kCustomerDisplayCaption = "客显驱动"; // UTF-8
inline constexpr const char* kCustomerDisplayClass = "TForm1";
inline constexpr const char* kCopyDataAtom = "POSHOST_COPYDATA";
inline constexpr int kCopyDataTimeoutMs = 2000;

enum class CopyDataResult {
    NoDisplay, // no X server could be reached
    NotFound,  // no window with that caption and class
    Delivered, // the receiver took the bytes
    NoAnswer,  // the receiver did not take them in time, or its window went away
};

// The message for the display: "cmd=数据", "leixing=" + type and "Money_String=" + amount, each line
// ended by CR LF; host code page, without the closing NUL.
std::string customerDisplayMessage(const std::string& hostType, const std::string& hostAmount);

// Hands `bytes` plus a closing NUL to the first top-level window captioned `captionUtf8` whose
// WM_CLASS class is `windowClass` (windows inside a window manager's frame count as top-level),
// tagged with `tag`.
CopyDataResult sendCopyData(std::string_view captionUtf8, std::string_view windowClass, unsigned long tag,
                            std::string_view bytes, int timeoutMs = kCopyDataTimeoutMs);

// The text (host code page) to the customer-display window; nothing when there is none.
CopyDataResult SendToCustomerDisplay(const std::string& hostText);

} // namespace poshost::host
