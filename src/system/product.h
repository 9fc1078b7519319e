#pragma once

// The name every window, message, printout and print job goes by.
inline constexpr const char kProductTitle[] = "Quorvale v" QUORVALE_VERSION;
