// The platform's own answer about a device, for comparing a HidDevice's
// lists and records with it.
#pragma once

#include <hidport/HidDevice.h>

#include "Backend.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace hidtest {

// What a descriptor says, for comparing lists.
struct Entry {
    bool button;
    unsigned short page;
    unsigned short usage;
    unsigned int reportId;
    bool operator==(const Entry& o) const {
        return button == o.button && page == o.page && usage == o.usage && reportId == o.reportId;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << (e.button ? "button" : "value") << " page " << e.page << " usage " << e.usage << " id " << e.reportId;
}

// Keeps the list's order and its duplicates, since the vectors are compared element by element.
// Each pointer is dereferenced, so none may be null.
inline std::vector<Entry> Describe(const std::vector<const Usage*>& list) {
    std::vector<Entry> out;
    for (const Usage* u : list) {
        out.push_back({u->IsButton(), u->UsagePage(), u->GetUsage(), u->ReportId()});
    }
    return out;
}

// The platform's own answer: the caps of each type, buttons then values,
// value ranges one entry per usage.
struct PlatformView {
    HIDP_CAPS caps{};
    HIDD_ATTRIBUTES attributes{};
    // Indexed by HIDP_REPORT_TYPE: 0 input, 1 output, 2 feature.
    std::vector<Entry> lists[3];
};

// A failure is recorded in the running test but does not stop it: the caller still gets a view,
// zeroed and with empty lists when the device cannot be described.
inline PlatformView AskPlatform(const std::string& path) {
    PlatformView view;
    hidport::backend::Description description;
    if (!hidport::backend::Describe(path, description)) {
        ADD_FAILURE() << "cannot describe " << path;
        hidport::backend::FreePreparsed(description.preparsed);
        return view;
    }
    PHIDP_PREPARSED_DATA pp = description.preparsed;
    view.attributes = description.attributes;
    EXPECT_EQ(HidP_GetCaps(pp, &view.caps), HIDP_STATUS_SUCCESS);
    const USHORT buttonCounts[3] = {view.caps.NumberInputButtonCaps, view.caps.NumberOutputButtonCaps,
                                    view.caps.NumberFeatureButtonCaps};
    const USHORT valueCounts[3] = {view.caps.NumberInputValueCaps, view.caps.NumberOutputValueCaps,
                                   view.caps.NumberFeatureValueCaps};
    for (int type = 0; type < 3; ++type) {
        // The extra element keeps data() pointing at real storage when the count is 0.
        std::vector<HIDP_BUTTON_CAPS> buttons(buttonCounts[type] + 1);
        std::vector<HIDP_VALUE_CAPS> values(valueCounts[type] + 1);
        // In and out: the room offered to the parser, then the number of caps it filled in, which
        // bounds the loops below.
        USHORT nb = buttonCounts[type];
        USHORT nv = valueCounts[type];
        if (nb > 0) {
            // Zero for page, collection and usage filters nothing out, so all caps of this type
            // come back.
            EXPECT_EQ(HidP_GetSpecificButtonCaps(HIDP_REPORT_TYPE(type), 0, 0, 0, buttons.data(), &nb, pp),
                      HIDP_STATUS_SUCCESS);
        }
        if (nv > 0) {
            EXPECT_EQ(HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE(type), 0, 0, 0, values.data(), &nv, pp),
                      HIDP_STATUS_SUCCESS);
        }
        for (USHORT i = 0; i < nb; ++i) {
            // A button range stays one entry under its first usage: buttons 1 to 8 give usage 1.
            // UsageMin shares its place in the union with NotRange.Usage, so single buttons read
            // correctly too.
            view.lists[type].push_back({true, buttons[i].UsagePage, buttons[i].Range.UsageMin, buttons[i].ReportID});
        }
        for (USHORT i = 0; i < nv; ++i) {
            const HIDP_VALUE_CAPS& v = values[i];
            // Without a range, UsageMax's place in the union holds no usage, so the single usage
            // is also the last.
            const unsigned int last = v.IsRange ? v.Range.UsageMax : v.Range.UsageMin;
            // Usages 0x30 to 0x32 give three entries. The counter is wider than a usage, so a
            // range ending at 0xFFFF still ends instead of wrapping to 0.
            for (unsigned int u = v.Range.UsageMin; u <= last; ++u) {
                view.lists[type].push_back({false, v.UsagePage, static_cast<unsigned short>(u), v.ReportID});
            }
        }
    }
    // Only after the last parser call, as each of them reads this data.
    hidport::backend::FreePreparsed(pp);
    return view;
}

}  // namespace hidtest
