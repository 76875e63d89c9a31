#pragma once
// The demo channel: eight scripted posts fed through the reader service as if
// they came from Telegram, so the whole pipeline can be tried without an
// account. Every level is a distance in pips, so the posts suit any price.

#include <cstdint>
#include <string_view>

#include <asio/awaitable.hpp>

namespace ryx {

class ReaderApp;

inline constexpr std::int64_t DEMO_CH = -1000000000001;
inline constexpr const char* DEMO_NAME = "Demo channel";

struct DemoMessage {
  double delay;  // seconds before the post, at speed 1
  std::string_view text;
};
extern const DemoMessage demo_messages[8];

// The message id of a post made at Unix time t: tenths of seconds modulo 2e9.
[[nodiscard]] std::int64_t demo_message_id(double t);

// Plays the script at the given speed (below 0.01 counts as 0.01) and
// returns after the last post has been handled. An error of the handler ends it.
asio::awaitable<void> demo(ReaderApp& app, double speed);

// The closing line, logged after the script: where the journal lines went, or
// that they went nowhere and why. Returns the exit status: 1 when there was a
// journal and every write to it failed, else 0.
int demo_report(const ReaderApp& app);

}  // namespace ryx
