// The single-instance plugin: a later launch hands its arguments to the running instance.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "webshell/gtk/plugins.hpp"
#include "webshell/instance_socket.hpp"

namespace webshell {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback cb) : callback_(std::move(cb)) {}
  ~SingleInstance() override {
    if (source_) g_source_remove(source_);
  }
  std::string_view name() const override { return "single-instance"; }

  tolvasse::Outcome<bool> setup(App& app) override {
    app.set_second_instance_handler(
        [this, &app](const std::vector<std::string>& argv, const std::string& cwd) {
          if (callback_) callback_(app, argv, cwd);
        });
    GApplication* g = app.gapplication();
    GError* error = nullptr;
    if (!g_application_register(g, nullptr, &error)) {
      std::string text = error ? error->message : "cannot register the application";
      g_clear_error(&error);
      return tolvasse::fail(text);
    }
    if (g_application_get_is_remote(g)) {
      // A running instance owns the name: it gets this launch's arguments and working
      // directory (GApplication carries both) and answers; this process then ends.
      std::vector<char*> argv;
      for (const auto& a : app.desc().argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const int status =
          g_application_run(g, static_cast<int>(app.desc().argv.size()), argv.data());
      std::fflush(stdout);
      std::exit(status);
    }
    if (g_application_get_dbus_connection(g) != nullptr) return true;

    // No session bus: GApplication registered without a connection, so every launch would
    // become a running instance. The per-user socket decides instead.
    LaunchRequest request;
    request.argv = app.desc().argv;
    gchar* cwd = g_get_current_dir();
    request.cwd = cwd ? cwd : "";
    g_free(cwd);
    auto claim = claim_or_hand_off(instance_socket_name(app.desc().identifier, getuid()), request);
    if (std::holds_alternative<HandedOff>(claim)) {
      std::fflush(stdout);
      std::exit(0);
    }
    if (auto* failure = std::get_if<tolvasse::Failure>(&claim)) {
      // A running instance that does not answer must not keep this one from starting.
      std::fprintf(stderr, "single instance: %s; starting as a separate instance\n",
                   failure->text.c_str());
      return true;
    }
    listener_.emplace(std::move(std::get<InstanceListener>(claim)));
    app_ = &app;
    source_ = g_unix_fd_add(
        listener_->listen_fd(), G_IO_IN,
        +[](gint, GIOCondition, gpointer p) -> gboolean {
          auto* self = static_cast<SingleInstance*>(p);
          if (auto req = self->listener_->accept_and_read())
            self->app_->deliver_second_instance(req->argv, req->cwd);
          return G_SOURCE_CONTINUE;
        },
        this);
    return true;
  }

 private:
  SecondInstanceCallback callback_;
  std::optional<InstanceListener> listener_;
  App* app_ = nullptr;
  guint source_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace webshell
