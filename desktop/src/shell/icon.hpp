#pragma once
// The application's icon on its windows, named by the application id: once installed, the desktop's icon
// theme has it under that name (share/icons/hicolor). The executable carries the same icon, which the
// theme looks in last, so a build that was never installed shows it as well.

namespace velkaris::shell {

// Lets the icon theme find the carried icon and makes the application id every window's default icon
// name. Main thread, once GTK is initialised and before the first window is made.
void use_application_icon();

}  // namespace velkaris::shell
