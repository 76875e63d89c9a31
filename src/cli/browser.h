#pragma once

#include <string>

namespace ryx {

// Asks the desktop to open the URL in the default web browser, without
// waiting for it. Returns false when no opener could be started; callers
// ignore failures.
bool open_in_browser(const std::string& url);

}  // namespace ryx
