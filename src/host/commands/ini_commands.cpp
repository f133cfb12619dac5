/*
 * Carries the page's ini reads and writes. Each handler takes section, key and value (or an answer
 * template) from the JSON command, opens or uses the IniFile concerned, and answers reads through
 * the command. A missing entry reads as an empty string.
 */
#include "host/commands/ini_commands.h"

#include "host/json_command.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

namespace poshost::host {

namespace {

// A bare file name means a file in the app folder.
std::string pageIniPath(const std::string& name, const platform::IniFile* posIni)
{
    // The name is first mapped as page paths are. Only a result with no '/' anywhere is taken as
    // relative to the app folder, so "a.ini" lands there while "sub/a.ini" is left as mapped.
    std::string path = platform::pagePath(name, posIni);
    if (path.find('/') == std::string::npos) path = platform::appFile(path);
    return path;
}

} // namespace

void IniCommands::writePageIni(const JsonCommand& cmd)
{
    const std::string file = cmd.str("file");
    const std::string section = cmd.str("节点");
    const std::string key = cmd.str("键");
    const std::string value = cmd.str("值");
    platform::IniFile ini(pageIniPath(file, posIni_));
    ini.writeString(section, key, value);
}

void IniCommands::readPageIni(const JsonCommand& cmd)
{
    const std::string file = cmd.str("file");
    const std::string section = cmd.str("节点");
    const std::string key = cmd.str("键");
    // For reads, "值" is the answer template, not a value to store.
    const std::string tmpl = cmd.str("值");
    platform::IniFile ini(pageIniPath(file, posIni_));
    const std::string value = ini.readString(section, key, "");
    cmd.answer(tmpl, value);
}

void IniCommands::writePosIni(const JsonCommand& cmd)
{
    const std::string section = cmd.str("节点");
    const std::string key = cmd.str("键");
    const std::string value = cmd.str("值");
    posIni_->writeString(section, key, value);
}

void IniCommands::readPosIni(const JsonCommand& cmd)
{
    const std::string section = cmd.str("节点");
    const std::string key = cmd.str("键");
    const std::string tmpl = cmd.str("值");
    const std::string value = posIni_->readString(section, key, "");
    cmd.answerInPlace(tmpl, value);
}

void IniCommands::setTerminalNumber(const JsonCommand& cmd)
{
    const std::string terminal = cmd.str("设置终端号");
    // An empty or absent "设置终端号" leaves the stored number as it is, so this command cannot blank
    // it.
    if (!terminal.empty()) tempIni_->writeString(H("终端设置"), H("终端号"), terminal);
}

void IniCommands::getTerminalNumber(const JsonCommand& cmd)
{
    const std::string script = cmd.str("获取终端号");
    // Without an answer script the file is not read at all.
    if (script.empty()) return;
    const std::string value = tempIni_->readString(H("终端设置"), H("终端号"), "");
    cmd.answerInPlace(script, value);
}

} // namespace poshost::host
