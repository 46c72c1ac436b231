#include "window/app_info.h"

#include "form.h"
#include "product.h"

namespace vornik {

using json::field;

const json::Record<AppInfo>& json_table(json::tag<AppInfo>) {
  // The quoted texts are the JSON keys that write_app_info emits.
  static const json::Record<AppInfo> table{
      .description = "struct AppInfo",
      .fields = {
          field<&AppInfo::name>("name"),
          field<&AppInfo::version>("version"),
          field<&AppInfo::build>("build"),
          field<&AppInfo::copyright>("copyright"),
          field<&AppInfo::workspace_base>("workspace_base"),
          field<&AppInfo::brand>("brand"),
      }};
  return table;
}

AppInfo app_info() {
  return AppInfo{
      .name = std::string(product_name),
      .version = std::string(product_version),
      .build = std::string(product_build),
      .copyright = std::string(copyright_line),
      .workspace_base = workspace_domain(),
      .brand = std::string(brand_word),
  };
}

// Serialises a fresh app_info() through the table above, so the output holds the current workspace
// domain on each call.
std::string write_app_info() { return json::write_text(app_info()); }

}  // namespace vornik
