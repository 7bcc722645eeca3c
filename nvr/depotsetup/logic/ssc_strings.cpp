// DepotSetup's built-in English string table.
#include "nvr/depotsetup/logic/ssc_strings.h"

#include <iterator>

#include "platform/text/format.h"
#include "platform/ui/ui_services.h"

namespace {

// The built-in texts by message id. The checks and dialogs refer to them by number, as in
// refuse(442), so an id must keep its meaning when a text is reworded. The entries are not in
// ascending order: 408 follows 414, and 416 follows 420, so look through the whole table before
// adding a number. Inserts follow the Windows FormatMessage notation: %1!d! takes a number, %1!s!
// a string, and %% prints one percent sign. With 5 as its insert, 131 ends in "greater than 5%.".
// The type in the text must match what the caller passes.
constexpr platform::resources::BuiltInString kStrings[] = {
    {101, "&About StorageServerConfig..."},
    {103, "Initialization of network communication has failed."},
    {105, "Edit User"},
    {106, "Settings"},
    {107, "User Management"},
    {108, "Event Notification"},
    {109, "Days"},
    {110, "Weeks"},
    {111, "1. Highest"},
    {112, "2. High"},
    {113, "3. Medium"},
    {114, "4. Low"},
    {115, "5. Lowest"},
    {116, "Hours"},
    {117, "MB"},
    {118, "MB"},
    {119, "GB"},
    {120,
     "This product includes software developed by the Apache Software Foundation "
     "(http://www.apache.org/): the Apache HTTP Server and its FastCGI module, and APR-util.\r\n"
     "It uses the Qt toolkit (LGPL-3.0) and the Expat XML parser (MIT licence)."},
    {121, "Events"},
    {122, "The storage server is running."},
    {123, "The storage server is stopped."},
    {124, "Some components of the storage server are running."},
    {125, "The storage server is not correctly installed.\nPlease run the ZD Series installer again."},
    {128, "The following error occurred saving the configuration file. : %1!s!"},
    {129, "The following error occurred writing the user file. : %1!s!"},
    {130, "The low disk space warning level must not be empty."},
    {131, "The low disk space warning level must be greater than %1!d!%%."},
    {132, "The low disk space warning level must be less than %1!d!%%."},
    {200,
     "The new retained history settings may result in the deletion of some existing video files. "
     "Do you wish to continue?"},
    {201, "Do you wish to save your changes?"},
    {202, "Are you sure you wish to remove this user?"},
    {300, "An account with this user name already exists."},
    {301, "Please enter a password."},
    {302, "Please ensure that the password and confirmation match exactly."},
    // The add-user dialog's limit (the original text said 100, the POP user's limit).
    {303, "The user name must be between 1 and 20 characters in length."},
    {304, "The user name contains invalid characters. "},
    {305, "The password must be between 1 and 20 characters in length."},
    {306,
     "The password contains invalid characters. Valid characters include all alphanumeric characters and "
     "'_'."},
    {307, "The password must be between 1 and 20 characters in length."},
    {308,
     "The password contains invalid characters. Valid characters include all alphanumeric characters and "
     "'_'."},
    {309, "The storage server name must be between 1 and 20 characters in length."},
    {310, "The maximum retained history field must not be empty."},
    {311, "The maximum retained history must be greater than or equal to %1!d! day."},
    {313, "The maximum disk space used field must not be empty."},
    {314, "The maximum disk space used must be greater than or equal to %1!d! MB."},
    {319, "Enter an account name."},
    {320, "The storage server is running. "},
    {321, "Please ensure that the password and confirmation match exactly."},
    {322, "The maximum retaining history must be 90 days or less."},
    {339, "Storage Server Configuration"},
    {341, "Select a network folder."},
    {401, "Login failed. The user name or password is wrong."},
    {402, "The network path was not found."},
    {403, "Failed to map the network drive."},
    {406,
     "You have some cameras that are registering this drive. Do you wish to disconnect this mapping drive?"},
    {407, "Drive use settings have changed. Do you wish to restart the recording server?"},
    {409,
     "Failed to access the folder. It may be being used by \nother recording servers or there is no write "
     "permission."},
    {411, "Failed to access the folder. It is being used by another user account."},
    {412, "You have no network drives to delete."},
    {414, "The drive is already being used."},
    {408,
     "An item which affects recording settings was changed. Please inspect the \"Record Settings Summary\" "
     "dialog on the Recording Schedules window to check the effects of the change."},
    {417, "This folder is already mapped to another drive letter."},
    {419, "There is no drive for the connection."},
    {420,
     "Failed to disconnect the network drive.\nDo you wish to delete the registration of the network drive?"},
    {416,
     "The account name or password is wrong.\nThe service's account is changed to \"Local system account\"."},
    // The account could be set but not used to run the services.
    {418,
     "This account cannot run the storage server's services.\nPlease check the account and its rights.\n"
     "The service's account is changed to \"Local system account\"."},
    {421,
     "This account does not have rights to run the storage server.\nThe service's account is changed to "
     "\"Local system account\"."},
    {422, "Proxy settings changed. Do you wish to restart the recording server?"},
    {440,
     "The storage server did not run again within %1!d! seconds of its restart. DepotSetup has started what "
     "was stopped; please check the storage server status."},
    {441,
     "The storage server's engines are run by its supervisor here: their account is the one the supervisor "
     "is started as, and cannot be changed in this tool."},
    // The optional "Mounted at" directory of a network drive.
    {442, "\"Mounted at\" must be a full path beginning with \"/\"."},
    {443, "The \"Mounted at\" directory does not exist."},
    {444,
     "The \"Mounted at\" directory is not on a network file system.\nMount the shared folder there first, or "
     "leave \"Mounted at\" empty."},
    {445, "Another shared folder is mounted at the \"Mounted at\" directory."},
    // A save the running recording engine could not be told of.
    {446,
     "The settings are saved, but the recording engine could not be told of them (%1!s!).\nThe change applies "
     "when the recording engine next starts."},
};

}  // namespace

// Hands out one shared table by reference; callers must not delete it, and whatever they change in
// it is seen by the others.
platform::resources::StringTable& SSC_Strings() {
    // Built on the first call and kept until the program ends, so it does not depend on the order
    // in which global objects of other sources are set up. C++ makes this first construction
    // happen once even when several threads call together. kStrings has static storage too, so its
    // entries exist as long as the table does.
    static platform::resources::StringTable table(kStrings, "sscres");
    return table;
}

// Puts together the details text of the About box: product line, build number and maker's notice
// on a line each, then an empty line and the licence text. The first three are constants, while
// the licence is looked up by id at each call, so UI services that can load strings must be in
// place by then.
std::u16string SSC_AboutDetails() {
    // The first piece is turned into a string explicitly because the chain of + needs a string
    // object on its left: two plain character pointers cannot be added.
    return std::u16string(kSscProductLine) + u"\r\n" + kSscBuildNumber + u"\r\n" + kSscMakerNotice + u"\r\n\r\n" +
           platform::ui::ui_services().load_string(kSscStrLicence);
}

// Fills the single number of a message. With the built-in texts, id 311 and 1 give "must be
// greater than or equal to 1 day.", and id 440 and 60 give "within 60 seconds". It suits the texts
// with %1!d!; those with %1!s!, such as 128, 129 and 446, expect a string and need another way of
// formatting.
std::u16string SSC_FormatString(uint32_t id, int insert) {
    // Kept in a variable of its own because it is needed twice: as the pattern and as the fallback
    // result.
    const std::u16string fmt = platform::ui::ui_services().load_string(id);
    // The number is widened to 64 bits, and the braces make a list of one insert, which %1 refers
    // to. A text with %2 would find nothing there.
    auto text = platform::text::format_messagew(fmt, {int64_t(insert)});
    // When formatting fails, the raw text is returned with its placeholder still visible, so the
    // user gets a readable message instead of an empty box.
    return text ? *text : fmt;
}
