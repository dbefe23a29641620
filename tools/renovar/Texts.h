#pragma once
// The updater's texts, each in English and in Chinese; the window picks one form by its language
// flag (Chinese when the system's default locale is zh_CN, the locale 2052 of Windows).

namespace renovar {

struct TText {
  const char* English;
  const char* Chinese;
  const char* In(bool english) const { return english ? English : Chinese; }
};

inline constexpr char kStartTitle[] = "智能升级";
inline constexpr TText kTitleUpdate{"Update", "升级"};
inline constexpr TText kTitleDownload{"Update", "智能升级"};
inline constexpr TText kWaiting{"Waiting...", "稍等..."};
inline constexpr TText kHintHide{"Hide", "最小化"};
inline constexpr TText kHintClose{"Close", "关闭"};
inline constexpr TText kDowning{"Downing...", "正在下载..."};
// printf forms: seconds left; percentage and speed text.
inline constexpr TText kRemain{"Remain %ds", "剩余%d秒"};
inline constexpr TText kDownloadingTip{"Downloading %d%%,  %s", "正在下载 %d%%, 速度 %s"};
inline constexpr TText kChecking{"Checking...", "校验..."};
inline constexpr TText kCompleted{"Completed", "完成"};
inline constexpr TText kDownloadError{"Download Error", "下载出错"};
inline constexpr TText kDownloadFailure{"Download Failure", "下载失败"};
inline constexpr TText kExiting{"Exit...", "正在退出程序..."};
inline constexpr TText kUpgradingLabel{"Upgrading...", "升级中..."};
inline constexpr TText kUpgradingBalloon{"Upgrading...", "安装升级文件..."};
inline constexpr TText kUpdateSuccessful{"Update Successful", "升级成功"};
inline constexpr TText kUpdateFailed{"Update Failed", "升级失败"};

}  // namespace renovar
