// The DOOR_* settings, one row each in kSettingRows (settings_table.cpp):
// the check before the start, its refusals, the unknown-setting message,
// --help and what the program reads all come from the rows.
//
// Adding a setting: one row there (and a field in Settings if the program
// reads it), plus its entry in man/morvante.1 (ENVIRONMENT) and in README.md
// (the Settings table). tests/host/settings holds both documents to the rows.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

// DOOR_COMn_UART: COMn's UART at this base and IRQ instead of the standard ones.
struct UartPlace {
  uint16_t base = 0;
  int irq = 0;
};

// What the settings say, as the program uses it; an unset or empty setting
// leaves its field at the row's default.
struct Settings {
  std::map<char, std::string> drives = {{'C', "/"}};  // DOOR_DRIVE_C..Z
  std::array<std::string, 8> com;                      // DOOR_COM1..8; empty: nothing attached
  std::array<std::optional<UartPlace>, 8> uart;        // DOOR_COM1..8_UART
  bool fossil = true;                                  // DOOR_FOSSIL
  std::string console;                                 // DOOR_CONSOLE: tty, none, or empty (by the terminal)
  std::string screenDump;                              // DOOR_SCREEN_DUMP
  std::string log;                                     // DOOR_LOG
  unsigned trace = 0;                                  // DOOR_TRACE as a mask
  std::string watch;                                   // DOOR_WATCH
  std::string data;                                    // DOOR_DATA; empty: /var/lib/morvante
  std::string board;                                   // DOOR_BOARD; empty: /etc/morvante/board.txt
  std::string nodes;                                   // DOOR_NODES, FIRST-LAST; empty: no pool
  std::string dropFileLine;                            // DOOR_DROPFILE_LINE; empty: telnet
  std::string webOrigin;                               // DOOR_WEB_ORIGIN
};

// A setting's name: the prefix alone, or a family of names that differ in
// one character, prefix + [first..last] + suffix (DOOR_COM1..8_UART).
struct SettingName {
  const char* prefix;
  char first = 0, last = 0;  // 0: the prefix is the whole name
  const char* suffix = "";
};

struct SettingRow {
  SettingName name;
  const char* takes;      // the values, for --help and for a refusal ("takes ...")
  const char* byDefault;  // what an unset setting means
  // The value into its field of `into`; `key` is the family's character (0
  // for a single name). False refuses the value: with `error`, or with
  // "takes ..." when that is left empty.
  bool (*parse)(const std::string& value, char key, Settings& into, std::string& error);
  // The value against the host (a directory that must be there); null when
  // there is nothing to look at. The refusal's text, or empty.
  std::string (*check)(const std::string& value, char key);
  const char* help;  // what it is for, lines of --help ('\n' between)
};

std::span<const SettingRow> SettingRows();

// The row a name is one of, and the key within the family; null when none.
const SettingRow* FindSetting(const std::string& name, char& key);
// The name of one member of a row: the key ignored for a single name.
std::string SettingNameOf(const SettingRow& row, char key);
// DOOR_FOSSIL, DOOR_COM1..8, DOOR_COM1..8_UART: as --help and the messages write them.
std::string SettingDisplayName(const SettingRow& row);

struct SettingsRead {
  Settings settings;
  std::vector<std::string> errors;  // "NAME=VALUE: why", each refuses the start
};
// Every DOOR_* variable of the environment through its row. An unknown
// name, or a value its row refuses, is an error; checkHost also holds the
// values against the host (the row's check).
SettingsRead ReadSettings(const std::map<std::string, std::string>& env, bool checkHost);

// The settings' part of --help: each row's name, values, text and default.
std::string SettingsHelp();

}  // namespace host
