#pragma once
// The texts the user sees that more than one module gives, each defined once and used by its name. A
// text only one place gives stays beside that place.

#include <string_view>

namespace velkaris::messages {

// Files and paths.
inline constexpr std::string_view io_error = "无法读写文件，请检查目录和权限。";
inline constexpr std::string_view file_changed = "配置文件已发生变化，请重新操作。";
inline constexpr std::string_view invalid_path = "配置路径无效。";
inline constexpr std::string_view invalid_config_dir = "配置目录无效。";
inline constexpr std::string_view no_home = "无法定位用户目录。";

// The Codex configuration.
inline constexpr std::string_view no_api_configuration = "请先完成 API 密钥配置。";
inline constexpr std::string_view profile_refused = "检测到默认 profile，请选择对应的 .config.toml 文件。";
inline constexpr std::string_view no_client_version = "未识别到内核版本，请先选择 Codex 版本。";
inline constexpr std::string_view invalid_catalog_path = "模型目录路径无效。";
inline constexpr std::string_view codex_file_dialog = "Codex 配置";

// Connections and models.
inline constexpr std::string_view invalid_model = "请选择有效的模型。";
inline constexpr std::string_view key_for_address = "请输入此地址对应的密钥。";
inline constexpr std::string_view invalid_key = "请提供有效的 API 密钥";
inline constexpr std::string_view invalid_model_list = "模型列表格式无效。";
inline constexpr std::string_view model_list_failed = "模型列表获取失败，请稍后重试。";
inline constexpr std::string_view models_refused = "无法获取模型，请检查密钥及访问权限。";

// Backups and previews.
inline constexpr std::string_view damaged_record = "备份记录损坏。";
inline constexpr std::string_view content_lost = "备份内容丢失。";
inline constexpr std::string_view target_moved = "备份对应目录已改变，已停止还原。";
inline constexpr std::string_view invalid_preview = "预览无效。";
inline constexpr std::string_view hidden = "（已隐藏）";

// Words of the window and the quota panel.
inline constexpr std::string_view cancel = "取消";
inline constexpr std::string_view five_hour_quota = "5 小时额度";
inline constexpr std::string_view weekly_quota = "每周额度";

}  // namespace velkaris::messages
