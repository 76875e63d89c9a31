#pragma once
// Where the user is told to open the page. Unless remote visitors are
// allowed, the Host check serves only the local names (local_host_name), so
// the address and its notes depend on both the listening host and that switch.

#include <string>
#include <vector>

namespace ryx {

struct WebAddress {
  std::string url;                 // the page with its access token; the browser is sent here
  std::vector<std::string> notes;  // lines printed after it, each a whole sentence
};

// `host` is the address the server listens on; `machine` this machine's host
// name ("" when it has none), named for visitors from other machines.
[[nodiscard]] WebAddress web_address(const std::string& host, int port, const std::string& token, bool allow_remote,
                                     const std::string& machine);

// This machine's host name, or "" when it has none.
[[nodiscard]] std::string machine_name();

}  // namespace ryx
