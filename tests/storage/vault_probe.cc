// Runs one Store operation on a reader folder and prints its result, so tests
// can drive the vault from inside a private D-Bus session, one process per
// reader start:
//   vault_probe <folder> save-session <text>   prints where the key is
//   vault_probe <folder> load-session          prints the session text
//   vault_probe <folder> set-api-hash <text>   saves the settings; prints where
//   vault_probe <folder> api-hash              prints the loaded api_hash
//   vault_probe <folder> delete-session

#include <cstdio>
#include <exception>
#include <string>

#include "storage/store.h"
#include "storage/vault.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vault_probe <folder> <operation> [text]\n");
    return 2;
  }
  const std::string op = argv[2];
  const std::string text = argc > 3 ? argv[3] : "";
  try {
    ryx::Store store(argv[1]);
    if (op == "save-session") {
      store.save_session(text);
      std::printf("%s\n", store.vault().where().c_str());
    } else if (op == "load-session") {
      std::printf("%s\n", store.load_session().c_str());
    } else if (op == "set-api-hash") {
      store.settings.api_hash = text;
      store.save_settings();
      std::printf("%s\n", store.vault().where().c_str());
    } else if (op == "api-hash") {
      std::printf("%s\n", store.settings.api_hash.get<std::string>().c_str());
    } else if (op == "delete-session") {
      store.delete_session();
    } else {
      std::fprintf(stderr, "unknown operation %s\n", op.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
