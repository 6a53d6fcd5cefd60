#pragma once

// The agent's own pictures, drawn here so that every size stays sharp: the application and tray
// icon, the two images of the tray menu and the picture of the arrival notice. The same drawings
// are kept as PNG files in the resources (":/icons/..."), written by WriteIconFiles.

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <array>

namespace vantrel::icons
{

inline constexpr int kMenuImageSize = 16;
inline constexpr int kNoticeIconSize = 32;

// Registers the icon resources built into the agent (a static library's resources are not
// registered on their own). Safe to call more than once.
void InitResources();

// The window and tray icon, in the sizes the desktop asks for.
QIcon Application();
QPixmap ApplicationPixmap(int size);

// The tray menu's pictures: 0 "&Detalhes" (a window with lines of text), 1 "&Sair" (a red switch-off sign).
std::array<QPixmap, 2> MenuImages();

// The arrival notice's picture: a page with a green tick.
QPixmap Notice(int size = kNoticeIconSize);

// Writes app.png, notice.png, detalhes.png and sair.png into folder; false when one cannot be written.
bool WriteIconFiles(const QString& folder);

} // namespace vantrel::icons
