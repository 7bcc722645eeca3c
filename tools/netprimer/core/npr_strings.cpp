// NetPrimer's built-in English string table.
#include "tools/netprimer/core/npr_strings.h"

namespace netprimer {
namespace {

constexpr platform::resources::BuiltInString kStrings[] = {
    {100, "MAC address"},
    {101, "IP address"},
    {102, "VU Zirudur Uzaveru Ruzo"},
    {104, "Model name"},
    {106, "Initial setting -"},
    {107, "TimeZone"},
    {108, "VideoSignal"},
    {1000, "Saving your settings..."},
    {1001, "Verifying the settings..."},
    {1002, "Now confirming whether the entered IP address is already used..."},
    {1003, "Preparing to initialize the settings.\r\nPlease wait a moment..."},
    {1004,
     "Now rebooting the camera.\r\nPlease wait until the rebooting process completes before you access the "
     "camera.\r\nThis process takes about 20 to 40 seconds."},
    {2000, "The IP address[%s] is already in use. Please enter another address."},
    {2001, "The initial setting failed : (device ID code error)\r\nReboot your camera and restart this tool."},
    {2002, "Failed to open the test page."},
    {2003, "The initial setting failed : (auth-result code error)\r\nReboot your camera and restart this tool."},
    {2004,
     "The user name or password you entered is incorrect.\r\nPlease check your user name and password and then "
     "try again."},
    {2005, "The initial setting failed : (invalid reply error)\r\nReboot your camera and restart this tool."},
    {2007, "The initial setting failed : (reply timeout)\r\nReboot your camera and restart this tool."},
    {2008, "The DHCP port is already in use."},
    {2009, "The combination of IP address and subnet mask conflicts with the one specified for wireless LAN."},
    {2010, "You cannot specify the same IP address as the one used for PPP connections."},
    {2011, "The initial setting failed."},
    {2012, "Error on WSAStartup()"},
    {2013, "Wrong WinSock Version"},
    {2014, "Error on calling socket()."},
    {2015, "Error on WSAAsyncSelect()."},
    {2016, "Error on setsockopt()."},
    {2017, "Error on recvfrom()"},
    {2019,
     "This computer cannot detect IP address conflicts automatically. \r\nPlease confirm that the same address "
     "doesn't exist before setting an IP address."},
    {3000, "The IP address[%s] is a broadcast address. Please enter another address."},
    {3001, "The IP address[%s] is a network address. Please enter another address."},
    {3002,
     "The IP address of the selected camera has already been changed.\r\nTo change the IP address again, reboot "
     "your camera and restart this tool."},
    {3003, "Internet Explorer 4.0 or later is required."},
    {3004, "The entered IP address is invalid."},
    {3005, "The entered subnet mask is invalid."},
    {3007, "The entered gateway address is invalid."},
    {3008, "This combination of IP address and subnet mask is invalid."},
    {3009, "This combination of IP address and gateway address is invalid."},
    {3010, "This combination of gateway address and subnet mask is invalid."},
    {3011, "Resource DLL contains invalid data."},
    {3012, "Failed to startup Internet Explorer."},
    {3013, "The IP address has already been set automatically by DHCP."},
    {3014, "The user name and password are too long together: at most 49 bytes."},
    {5001, "720|(GMT-12:00) Eniwetok, Kwajalein"},
    {5002, "660|(GMT-11:00) Midway Island, Samoa"},
    {5003, "600|(GMT-10:00) Hawaii"},
    {5004, "540|(GMT-09:00) Alaska"},
    {5005, "480|(GMT-08:00) Pacific Time"},
    {5006, "420|(GMT-07:00) Arizona, Mountain Time"},
    {5007, "360|(GMT-06:00) Central Time"},
    {5008, "300|(GMT-05:00) Eastern Time"},
    {5009, "240|(GMT-04:00) Atlantic Time (Canada)"},
    {5010, "210|(GMT-03:30) Newfoundland"},
    {5011, "180|(GMT-03:00) Brasilia"},
    {5012, "120|(GMT-02:00) Mid-Atlantic"},
    {5013, "60|(GMT-01:00) Azores, Cape Verde Is."},
    {5014, "0|(GMT) Dublin, Lisbon, London"},
    {5015, "-60|(GMT+01:00) Amsterdam, Berlin, Rome"},
    {5016, "-120|(GMT+02:00) Athens, Istanbul, Minsk"},
    {5017, "-180|(GMT+03:00) Moscow, Baghdad, Riyadh"},
    {5018, "-210|(GMT+03:30) Tehran"},
    {5019, "-240|(GMT+04:00) Baku, Tbilisi"},
    {5020, "-300|(GMT+05:00) Islamabad, Tashkent"},
    {5021, "-330|(GMT+05:30) Mumbai, Kolkata"},
    {5022, "-360|(GMT+06:00) Almaty, Dhaka"},
    {5023, "-420|(GMT+07:00) Bangkok, Hanoi, Jakarta"},
    {5024, "-480|(GMT+08:00) Beijing, Hong Kong"},
    {5025, "-540|(GMT+09:00) Osaka, Sapporo, Tokyo"},
    {5026, "-600|(GMT+10:00) Canberra, Sydney"},
    {5027, "-660|(GMT+11:00) Magadan, Solomon Is."},
    {5028, "-720|(GMT+12:00) Auckland, Wellington"},
    {6001, "NTSC"},
    {6002, "PAL"},
};

constexpr uint32_t kCheckStringId = 4000;

}  // namespace

platform::resources::StringTable& Strings() {
    static platform::resources::StringTable table(kStrings, "NetPrimer");
    return table;
}

bool LoadLanguageFile(const std::filesystem::path& folder, uint32_t lang) {
    if (lang == 0 || lang == platform::resources::kLangEnglish) return false;
    if (Strings().load_language_file(folder, lang) != 0) return false;
    // The built-in table has no string 4000, so a file without one fails too.
    if (Strings().get(kCheckStringId) == kCheckString) return false;
    Strings().unload_language_file();
    return true;
}

std::string FormatMessage(uint32_t id, const std::string& insert) {
    std::string text = Strings().get(id);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, insert);
    return text;
}

}  // namespace netprimer
