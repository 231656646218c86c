// Assembling the compiled-in application configuration from the generated tables.
#include "desktop/embedded_app.hpp"

namespace qorm {

AppContext build_app_context() {
  return assemble_app_context(app_config_json, embedded_assets, default_window_icon);
}

}  // namespace qorm
