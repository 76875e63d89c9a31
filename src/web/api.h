#pragma once
// The reader service as the web server sees it: the access token, the page's
// folder and the JSON endpoints, each a thin call of the service's face.

#include <filesystem>

#include "web/server.h"

namespace ryx {

class ReaderApp;

class ReaderWeb final : public WebBackend {
 public:
  ReaderWeb(ReaderApp& app, std::filesystem::path static_dir);

  [[nodiscard]] std::string token() const override;
  [[nodiscard]] std::filesystem::path static_dir() const override { return static_dir_; }
  [[nodiscard]] std::string version() const override { return RYX_VERSION; }
  [[nodiscard]] const Endpoints& endpoints() const override { return endpoints_; }

 private:
  ReaderApp& app_;
  std::filesystem::path static_dir_;
  Endpoints endpoints_;
};

}  // namespace ryx
