// The proxy log-in prompt: a small modal dialog asking for the user name and
// password a proxy wants (the launcher mode's answer to a 407).
#pragma once

#include <string>

class QWidget;

namespace platform::qt {

// Shows the dialog with `user` filled in; true with the typed values on OK,
// false (values unchanged) on Cancel or when the dialog is closed.
bool ask_proxy_login(QWidget* parent, const std::string& proxy, std::string& user, std::string& password);

}  // namespace platform::qt
