// The configuration, assets and icon compiled into the program.
#pragma once

#include "desktop/app_config.hpp"
#include "desktop/asset_table.hpp"

namespace qorm {

// Generated at build time from ui/, config/ and icons/.
extern const AssetTable embedded_assets;
extern const unsigned char default_window_icon[4096];
extern const char app_config_json[];

// The whole compiled-in configuration, identity, permission, icon and assets.
AppContext build_app_context();

}  // namespace qorm
