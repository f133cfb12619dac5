#pragma once
// The page's ini stores on the dialog channel:
//   "写DIY_ini" / "读DIY_ini"  an entry of an ini file the page names (a bare name: a file in the app folder)
//   "写ini" / "读ini"          an entry of "pos.ini"
//   key "设置终端号" / "获取终端号"  the terminal number, entry "终端号" of section "终端设置" in "zq.ini"
// "读DIY_ini" answers through a page variable; "读ini" and "获取终端号" put the raw value in the script.
// A write the system refuses ends the command (the channel's guard logs it).
namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class JsonCommand;

class IniCommands {
public:
    IniCommands(platform::IniFile* posIni, platform::IniFile* tempIni) : posIni_(posIni), tempIni_(tempIni) {}

    void writePageIni(const JsonCommand& cmd);
    void readPageIni(const JsonCommand& cmd);
    void writePosIni(const JsonCommand& cmd);
    void readPosIni(const JsonCommand& cmd);
    void setTerminalNumber(const JsonCommand& cmd);
    void getTerminalNumber(const JsonCommand& cmd);

private:
    platform::IniFile* posIni_;
    platform::IniFile* tempIni_;
};

} // namespace poshost::host
