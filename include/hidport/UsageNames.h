// Names of the HID Usage Tables (HID Usage Tables 1.3, built into the
// library): "Generic Desktop", "X", "Button 3", and of HID units: "cm s^-2".
// The tool and the Python package name usages and units with these, so every
// front says the same.
#pragma once

#include <hidport/Export.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hidport {

// A page's name, "" when the tables have none (vendor pages among them).
HIDPORT_API std::string UsagePageName(std::uint16_t page);
// A usage's name: from the page's list, or "<prefix> N" on a page whose
// usages are numbered (Button 3, Instance 2); "" when the tables have none.
HIDPORT_API std::string UsageName(std::uint16_t page, std::uint16_t usage);

// The reverse, for names typed by people: letter case and every character
// other than letters and digits do not count ("hat switch" is "Hat Switch").
// A page may be named by its plural ("LEDs"), and a page whose name has
// parts by each part ("Keyboard" or "Keypad" for "Keyboard/Keypad"); a
// usage without the first word of its name when that leaves one usage of
// the page ("LeftShift" for "Keyboard LeftShift"). False, `page` or
// `usage` unchanged, when no name of the tables matches.
HIDPORT_API bool FindUsagePage(const std::string& name, std::uint16_t& page);
HIDPORT_API bool FindUsage(std::uint16_t page, const std::string& name, std::uint16_t& usage);
// Every (page, usage) that a usage name given without its page can mean, in
// page order; a whole name on one page beats a shortened one on another ("X"
// is Generic Desktop X, not Keyboard X).
HIDPORT_API std::vector<std::pair<std::uint16_t, std::uint16_t>> FindUsageOnAnyPage(const std::string& name);
// What of a typed name counts when the lookups above compare names: its
// letters, in lower case, and its digits ("Hat Switch" -> "hatswitch").
HIDPORT_API std::string UsageNameKey(const std::string& name);

// The unit a HID Unit code names: its quantities with their exponents, "cm",
// "deg", "cm s^-2", "degF"; "" for none and for a system other than the four
// the HID standard names (SI and English, linear and rotation). Every front
// names units with this.
HIDPORT_API std::string UnitName(std::uint32_t units);

// The tables themselves, for listings and suggestions: every named page in
// page order, and the named usages of one page (none for a numbered page) in
// usage order.
HIDPORT_API std::vector<std::pair<std::uint16_t, std::string>> KnownUsagePages();
HIDPORT_API std::vector<std::pair<std::uint16_t, std::string>> KnownUsages(std::uint16_t page);

}  // namespace hidport
