#include "web/web_address.h"

#include <asio/ip/address.hpp>

#include "util/platform.h"
#include "web/access.h"

namespace ryx {
namespace {

std::string page(const std::string& host, int port, const std::string& token) {
  return "http://" + host + ":" + std::to_string(port) + "/?t=" + percent_escape(token);
}

}  // namespace

WebAddress web_address(const std::string& host, int port, const std::string& token, bool allow_remote,
                       const std::string& machine) {
  if (host.empty()) return {page("127.0.0.1", port, token), {}};
  std::error_code not_numeric;
  const auto address = asio::ip::make_address(host, not_numeric);
  const bool v6 = !not_numeric && address.is_v6();
  // Listening on every address: this machine reaches the page through the
  // loopback address, which the Host check always serves.
  if (!not_numeric && address.is_unspecified()) {
    WebAddress out{page(v6 ? "[::1]" : "127.0.0.1", port, token), {}};
    if (!allow_remote) {
      out.notes.push_back("Visitors from other machines will be refused until --allow-remote is given.");
    } else if (!machine.empty()) {
      out.notes.push_back("From other machines: " + page(machine, port, token));
    }
    return out;
  }
  // One address or name: the only way in, whatever the Host check makes of it.
  const std::string named = v6 ? "[" + host + "]" : host;
  WebAddress out{page(named, port, token), {}};
  if (!allow_remote && !local_host_name(named))
    out.notes.push_back("Visitors from other machines, and this address itself, will be refused until "
                        "--allow-remote is given.");
  return out;
}

std::string machine_name() { return host_name(); }

}  // namespace ryx
