// The file-system plugin: the service is there, and no page call of its own is.
#include "webshell/gtk/plugins.hpp"

namespace webshell {
namespace {

class Fs final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
};

}  // namespace

std::unique_ptr<Plugin> fs_plugin() {
  return std::make_unique<Fs>();
}

}  // namespace webshell
