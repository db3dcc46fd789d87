// A report descriptor rebuilt from preparsed data (what ReportDescriptor
// answers on Windows) parses into the same collection: over the whole corpus,
// every capability record, link collection node and field position of each
// top-level collection is that of the original.
#include "HexText.h"
#include "Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace hp = hidport::hidparse;
using Report = std::vector<char>;

// Both sides of a comparison walk the types in this order, which lets their records be matched by
// position.
const HIDP_REPORT_TYPE kTypes[] = {HidP_Input, HidP_Output, HidP_Feature};

// The byte-sized fields are cast to int because a stream would print them as characters. The Range
// members are printed for single usages too: NotRange shares their storage, with its usage in the
// place of UsageMin.
std::string Describe(const HIDP_VALUE_CAPS& c) {
    std::ostringstream s;
    s << "value page " << c.UsagePage << " id " << int(c.ReportID) << " alias " << int(c.IsAlias) << " bits "
      << c.BitField << " link " << c.LinkCollection << " " << c.LinkUsagePage << ":" << c.LinkUsage << " range "
      << int(c.IsRange) << int(c.IsStringRange) << int(c.IsDesignatorRange) << " abs " << int(c.IsAbsolute) << " null "
      << int(c.HasNull) << " size " << c.BitSize << " count " << c.ReportCount << " units " << c.Units << " exp "
      << c.UnitsExp << " logical " << c.LogicalMin << ".." << c.LogicalMax << " physical " << c.PhysicalMin << ".."
      << c.PhysicalMax << " usages " << c.Range.UsageMin << ".." << c.Range.UsageMax << " strings " << c.Range.StringMin
      << ".." << c.Range.StringMax << " designators " << c.Range.DesignatorMin << ".." << c.Range.DesignatorMax
      << " data " << c.Range.DataIndexMin << ".." << c.Range.DataIndexMax;
    return s.str();
}

// Uses the same layout and casts as the value version. Where the button's bit lies is not in this
// line; it shows in the "set" lines that Facts adds after it.
std::string Describe(const HIDP_BUTTON_CAPS& c) {
    std::ostringstream s;
    s << "button page " << c.UsagePage << " id " << int(c.ReportID) << " alias " << int(c.IsAlias) << " bits "
      << c.BitField << " link " << c.LinkCollection << " " << c.LinkUsagePage << ":" << c.LinkUsage << " range "
      << int(c.IsRange) << int(c.IsStringRange) << int(c.IsDesignatorRange) << " abs " << int(c.IsAbsolute)
      << " usages " << c.Range.UsageMin << ".." << c.Range.UsageMax << " strings " << c.Range.StringMin << ".."
      << c.Range.StringMax << " designators " << c.Range.DesignatorMin << ".." << c.Range.DesignatorMax << " data "
      << c.Range.DataIndexMin << ".." << c.Range.DataIndexMax;
    return s.str();
}

// Everything the parser tells of a collection, one line per record, and the
// reports that writing each usage alone into an empty report gives (where
// its field lies).
std::vector<std::string> Facts(PHIDP_PREPARSED_DATA pp) {
    std::vector<std::string> facts;
    HIDP_CAPS caps{};
    // EXPECT and not ASSERT, here and below, because a fatal assertion returns without a value and
    // this function returns one.
    EXPECT_EQ(hp::HidP_GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
    std::ostringstream c;
    c << "caps " << caps.UsagePage << ":" << caps.Usage << " lengths " << caps.InputReportByteLength << " "
      << caps.OutputReportByteLength << " " << caps.FeatureReportByteLength << " nodes "
      << caps.NumberLinkCollectionNodes << " counts " << caps.NumberInputButtonCaps << " " << caps.NumberInputValueCaps
      << " " << caps.NumberInputDataIndices << " " << caps.NumberOutputButtonCaps << " " << caps.NumberOutputValueCaps
      << " " << caps.NumberOutputDataIndices << " " << caps.NumberFeatureButtonCaps << " "
      << caps.NumberFeatureValueCaps << " " << caps.NumberFeatureDataIndices;
    // Comes first, so a difference in lengths or counts is reported as record 0, before the
    // records that would shift because of it.
    facts.push_back(c.str());

    ULONG nodeCount = caps.NumberLinkCollectionNodes;
    std::vector<HIDP_LINK_COLLECTION_NODE> nodes(nodeCount);
    // nodeCount goes in as the room in the array and comes back as the number of nodes.
    EXPECT_EQ(hp::HidP_GetLinkCollectionNodes(nodes.data(), &nodeCount, pp), HIDP_STATUS_SUCCESS);
    for (const HIDP_LINK_COLLECTION_NODE& n : nodes) {
        std::ostringstream s;
        s << "node " << n.LinkUsagePage << ":" << n.LinkUsage << " parent " << n.Parent << " children "
          << n.NumberOfChildren << " next " << n.NextSibling << " first " << n.FirstChild << " type "
          << n.CollectionType << " alias " << n.IsAlias;
        facts.push_back(s.str());
    }

    // Two lower-case digits per byte, high half first: 0x1F gives "1f". The casts keep a negative
    // char from giving a negative index.
    auto hex = [](const Report& r) {
        std::string text;
        for (char b : r)
            text += "0123456789abcdef"[(static_cast<unsigned char>(b) >> 4)],
                text += "0123456789abcdef"[static_cast<unsigned char>(b) & 15];
        return text;
    };
    for (HIDP_REPORT_TYPE type : kTypes) {
        const USHORT length = type == HidP_Input    ? caps.InputReportByteLength
                              : type == HidP_Output ? caps.OutputReportByteLength
                                                    : caps.FeatureReportByteLength;
        USHORT count = type == HidP_Input    ? caps.NumberInputValueCaps
                       : type == HidP_Output ? caps.NumberOutputValueCaps
                                             : caps.NumberFeatureValueCaps;
        // A type without records leaves the loop below empty, so r[0] is not touched for a type
        // whose report length is 0.
        std::vector<HIDP_VALUE_CAPS> values(count);
        if (count) {
            EXPECT_EQ(hp::HidP_GetValueCaps(type, values.data(), &count, pp), HIDP_STATUS_SUCCESS);
        }
        for (const HIDP_VALUE_CAPS& v : values) {
            facts.push_back(std::to_string(type) + " " + Describe(v));
            // The counter is wider than a USAGE on purpose: a 16-bit one would wrap at a maximum
            // of 0xFFFF and never end the loop.
            for (ULONG u = v.Range.UsageMin; u <= (v.IsRange ? v.Range.UsageMax : v.Range.UsageMin); ++u) {
                // A fresh report for each usage, so the hex shows the bits of this one alone.
                Report r(length, 0);
                // Byte 0 holds the report ID, which must name the report this record belongs to.
                r[0] = static_cast<char>(v.ReportID);
                // Sets each bit of the field, so the hex shows its full width as well as its
                // start: 3 bits give 7. Widths of 32 and more are handled apart because shifting a
                // 32-bit value by 32 is undefined.
                const ULONG ones = v.BitSize >= 32 ? ~0u : (1u << v.BitSize) - 1;
                const NTSTATUS s = hp::HidP_SetUsageValue(type, v.UsagePage, v.LinkCollection, static_cast<USAGE>(u),
                                                          ones, pp, r.data(), length);
                // The status is part of the line, so a call that fails on the original has to fail
                // in the same way on the rebuilt collection.
                facts.push_back("  set " + std::to_string(u) + " " + std::to_string(s) + " " + hex(r));
            }
        }
        count = type == HidP_Input    ? caps.NumberInputButtonCaps
                : type == HidP_Output ? caps.NumberOutputButtonCaps
                                      : caps.NumberFeatureButtonCaps;
        std::vector<HIDP_BUTTON_CAPS> buttons(count);
        if (count) {
            EXPECT_EQ(hp::HidP_GetButtonCaps(type, buttons.data(), &count, pp), HIDP_STATUS_SUCCESS);
        }
        for (const HIDP_BUTTON_CAPS& b : buttons) {
            facts.push_back(std::to_string(type) + " " + Describe(b));
            for (ULONG u = b.Range.UsageMin; u <= (b.IsRange ? b.Range.UsageMax : b.Range.UsageMin); ++u) {
                Report r(length, 0);
                r[0] = static_cast<char>(b.ReportID);
                USAGE usage = static_cast<USAGE>(u);
                // The call takes the length of the usage list by address and may change it, so it
                // is set anew for each usage.
                ULONG n = 1;
                const NTSTATUS s =
                    hp::HidP_SetUsages(type, b.UsagePage, b.LinkCollection, &usage, &n, pp, r.data(), length);
                facts.push_back("  set " + std::to_string(u) + " " + std::to_string(s) + " " + hex(r));
            }
        }
    }
    return facts;
}

// The descriptors of the conformance corpus and of the public corpus.
std::vector<std::filesystem::path> Corpus() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"/descriptors", "/corpus/descriptors"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(CONFORMANCE_DIR) + folder)) {
            if (entry.path().extension() == ".hex") files.push_back(entry.path());
        }
    }
    // A directory is listed in no fixed order; sorting makes runs and their traces comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// What the preparsed data tells too little of to rebuild exactly: a selector
// array (its slot width and logical range are seen only through the usages
// it takes), or two entries of one usage in one report and collection (the
// HidP_ calls answer for one of their fields only).
bool HardToRebuild(PHIDP_PREPARSED_DATA pp) {
    HIDP_CAPS caps{};
    hp::HidP_GetCaps(pp, &caps);
    // The key is type, report ID, link collection, usage page and first usage. Buttons and values
    // share the set, so a usage that occurs once as each counts as repeated. A range is entered by
    // its first usage only.
    std::set<std::tuple<int, int, int, int, int>> seen;
    bool hard = false;
    for (HIDP_REPORT_TYPE type : kTypes) {
        USHORT count = type == HidP_Input    ? caps.NumberInputButtonCaps
                       : type == HidP_Output ? caps.NumberOutputButtonCaps
                                             : caps.NumberFeatureButtonCaps;
        std::vector<HIDP_BUTTON_CAPS> buttons(count);
        if (count) hp::HidP_GetButtonCaps(type, buttons.data(), &count, pp);
        for (const HIDP_BUTTON_CAPS& b : buttons) {
            // Bit 1 of the main item's data is the variable flag; when it is clear the field is an
            // array.
            hard |= (b.BitField & 0x02) == 0;
            // insert gives false in second when the key was there already. The |= does not
            // short-circuit, so the key is entered even when hard is already true.
            hard |= !seen.insert({type, b.ReportID, b.LinkCollection, b.UsagePage, b.Range.UsageMin}).second;
        }
        count = type == HidP_Input    ? caps.NumberInputValueCaps
                : type == HidP_Output ? caps.NumberOutputValueCaps
                                      : caps.NumberFeatureValueCaps;
        std::vector<HIDP_VALUE_CAPS> values(count);
        if (count) hp::HidP_GetValueCaps(type, values.data(), &count, pp);
        for (const HIDP_VALUE_CAPS& v : values) {
            hard |= !seen.insert({type, v.ReportID, v.LinkCollection, v.UsagePage, v.Range.UsageMin}).second;
        }
    }
    return hard;
}

// Every collection rebuilds exactly but those HardToRebuild, which must
// still rebuild into a descriptor the parser takes wherever they rebuild;
// how many of them come out exact is printed.
TEST(RebuiltDescriptor, ParsesIntoTheSameCollectionsOverTheCorpus) {
    // rebuilt counts the collections that were parsed again and compared, whether or not they
    // matched. hard counts those excused from an exact match, including ones not rebuilt, and
    // hardExact those among them that matched after all.
    int rebuilt = 0, hard = 0, hardExact = 0;
    for (const auto& file : Corpus()) {
        SCOPED_TRACE(file.filename().string());
        std::string text;
        // An unreadable file ends the whole test here and is not skipped like a refused
        // descriptor.
        ASSERT_TRUE(hidport::testsupport::ReadFile(file.string(), text));
        const std::vector<unsigned char> descriptor = hidport::testsupport::HexToBytes(text);
        std::vector<PHIDP_PREPARSED_DATA> collections;
        if (hp::ParseReportDescriptor(descriptor.data(), descriptor.size(), collections) != HIDP_STATUS_SUCCESS) {
            continue;  // refused by the parser: nothing to rebuild
        }
        for (std::size_t i = 0; i < collections.size(); ++i) {
            SCOPED_TRACE("collection " + std::to_string(i));
            const bool exactOnly = !HardToRebuild(collections[i]);
            hard += !exactOnly;
            std::vector<unsigned char> again;
            if (!hidport::platform::RebuildReportDescriptor(collections[i], again)) {
                // Failing to rebuild is allowed for the hard collections only.
                EXPECT_FALSE(exactOnly) << "not rebuilt";
                continue;
            }
            std::vector<PHIDP_PREPARSED_DATA> reparsed;
            hp::ParseError error;
            // Each collection is rebuilt on its own, so the new descriptor must parse into exactly
            // one. This holds for the hard ones too, which are excused from matching but not from
            // being parsed.
            if (hp::ParseReportDescriptor(again.data(), again.size(), reparsed, &error) != HIDP_STATUS_SUCCESS ||
                reparsed.size() != 1) {
                ADD_FAILURE() << "rebuilt descriptor refused: " << error.reason << " at " << error.offset;
                continue;
            }
            const std::vector<std::string> want = Facts(collections[i]);
            const std::vector<std::string> got = Facts(reparsed[0]);
            // Runs to the longer of the two lists, with "(none)" for a record one side lacks, so a
            // surplus record shows up as a difference too.
            for (std::size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
                const std::string w = k < want.size() ? want[k] : "(none)";
                const std::string g = k < got.size() ? got[k] : "(none)";
                if (w != g) {
                    if (exactOnly) ADD_FAILURE() << "record " << k << "\n  want " << w << "\n  got  " << g;
                    // Stops at the first difference, since those after it often only follow from
                    // it. A hard collection stops here without a failure.
                    break;
                }
                // Reached for the last record only if no record differed, so this counts exact
                // matches. The lists are never empty, as Facts starts with the caps line.
                if (k + 1 == std::max(want.size(), got.size())) hardExact += !exactOnly;
            }
            ++rebuilt;
            // The parser's result belongs to the caller, so each reparsed collection is freed once
            // it has been compared.
            hp::FreePreparsedData(reparsed[0]);
        }
        // The originals are freed only after the inner loop, because Facts and the rebuilding read
        // them; a continue in that loop still leads here.
        for (PHIDP_PREPARSED_DATA pp : collections) hp::FreePreparsedData(pp);
    }
    // Without a lower bound the test would pass with an empty corpus or a parser that refuses each
    // descriptor.
    EXPECT_GT(rebuilt, 400);
    // For information only: no check depends on how many hard collections come out exact.
    std::printf("collections with selector arrays or repeated usages: %d, rebuilt exactly: %d\n", hard, hardExact);
}

}  // namespace
