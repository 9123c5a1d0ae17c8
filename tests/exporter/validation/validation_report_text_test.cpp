/*
 * Tests how a ValidationReport becomes the two texts of the Data Validation dialog and whether the
 * export stops. FormatValidationReport is checked directly for the critical and warning strings
 * and their counts. BuildValidationReport is driven through a scripted user who focuses the
 * critical box, reads both boxes from the dialog that owns it, and clicks OK. The fixture clears
 * the shared UI script around each test, so queued actions never carry over. Every section starts
 * with a blank line made of CRLF pairs, and in each case shown, the critical text starts with
 * kStop whenever it holds a critical entry.
 */
#include "exporter/validation/validation_report_text.h"

#include <gtest/gtest.h>

#include <string>

#include "exporter/plugin/dlg_valid.h"
#include "platform/ui/ui_script.h"

namespace {

// The first line of the critical box when a critical entry exists; every expected critical text is
// built on it.
const std::string kStop = "Found one or more critical errors. It will stop exporting.";

// What the Data Validation dialog showed, read while it runs.
struct Shown {
  // Set inside the scripted callback, and true only when the focused control's parent has the
  // validation dialog's resource id; it stays false when no dialog ran.
  bool shown = false;
  std::string critical;
  std::string warnings;
};

// Clearing UiScript in both SetUp and TearDown keeps the focus, call and click queued by a test
// whose dialog never opened from being taken by the next test's dialog.
class ValidationReportText : public testing::Test {
 protected:
  void SetUp() override { UiScript::Current().Clear(); }
  void TearDown() override { UiScript::Current().Clear(); }

  // Runs BuildValidationReport with a user who reads both boxes and
  // presses "Close".
  bool Run(const ValidationReport& report, Shown& shown) {
    // The actions are queued in order and run only once a dialog is up: focus the critical box,
    // read both texts through its parent dialog, then press OK to close it.
    UiScript::Current()
        .Focus(CDlgValid::kCriticalErrors)
        .Call([&shown] {
          auto* dialog = static_cast<CDialog*>(CWnd::GetFocus()->GetParent());
          shown.shown = dialog->ResourceId() == CDlgValid::kResource;
          shown.critical = dialog->GetDlgItemText(CDlgValid::kCriticalErrors);
          shown.warnings = dialog->GetDlgItemText(CDlgValid::kWarnings);
        })
        .Click(IDOK);
    // True means the export must stop; in these tests that happens exactly when the report holds a
    // critical entry.
    const bool stop = BuildValidationReport(report);
    // With no dialog shown, the queued actions must still be waiting; an empty script here would
    // mean some other window used them.
    if (!shown.shown) {
      EXPECT_FALSE(UiScript::Current().Empty()) << "no dialog should have taken the actions";
    }
    return stop;
  }
};

TEST_F(ValidationReportText, AnEmptyReportShowsNoDialogAndGoesOn) {
  Shown shown;
  // An empty report opens no dialog and lets the export go on.
  EXPECT_FALSE(Run(ValidationReport(), shown));
  EXPECT_FALSE(shown.shown);
}

TEST_F(ValidationReportText, WarningsOnlyShowAnEmptyCriticalBoxAndGoOn) {
  ValidationReport report;
  // A missing selection set is only a warning, so the critical box is empty and the warning text
  // opens with two CRLFs before its header.
  report.missingSets = {{u"KT_Upper", u"connect05"}};
  Shown shown;
  EXPECT_FALSE(Run(report, shown));
  EXPECT_TRUE(shown.shown);
  EXPECT_EQ(shown.critical, "");
  EXPECT_EQ(shown.warnings, "\r\n\r\nMissing vetex named selection sets:\r\n\"connect05\" in \"KT_Upper\" object.");
  // A drained script shows the dialog took the OK click and closed.
  EXPECT_TRUE(UiScript::Current().Empty()) << "the dialog was closed";
}

TEST_F(ValidationReportText, OneMissingBoneStops) {
  ValidationReport report;
  report.bones = {{BoneIssue::kMissing, u"KT_L_Toe"}};
  Shown shown;
  EXPECT_TRUE(Run(report, shown));
  // The critical text is kStop, a blank line, the section header, then one line per entry.
  EXPECT_EQ(shown.critical, kStop + "\r\n\r\nInvalid character bones:\r\nMissing bone named \"KT_L_Toe\"");
  EXPECT_EQ(shown.warnings, "");
}

TEST_F(ValidationReportText, ACodePageNameThatLooksLikeAUtf8BreakIsShownAsItIs) {
  // In the code page, C2 85 is "\u00C2\u2026" and E2 80 A8 is
  // "\u00E2\u20AC\u00A8": printable text, not a line end.
  ValidationReport report;
  report.bones = {{BoneIssue::kMissing, u"Bone_\u00C2\u2026"}, {BoneIssue::kMissing, u"x\u00E2\u20AC\u00A8y"}};
  const ValidationTexts texts = FormatValidationReport(report);
  EXPECT_EQ(texts.critical, kStop + "\r\n\r\nInvalid character bones:\r\nMissing bone named \"Bone_\xC2\x85\""
                                    "\r\nMissing bone named \"x\xE2\x80\xA8y\"");
}

TEST_F(ValidationReportText, AFacialPartWithAPlaceSaysWhereItBelongs) {
  ValidationReport report;
  // Only the part listed in facialPartPlaces gets the "belongs under" suffix; CP_03 has no place
  // and prints its bare name.
  report.facialParts = {u"KT_L_Eye", u"CP_03"};
  report.facialPartPlaces = {{u"KT_L_Eye", u"Bone_Eye-L"}};
  const ValidationTexts texts = FormatValidationReport(report);
  EXPECT_EQ(texts.critical, kStop + "\r\n\r\nMissing facial models or linkages:\r\n\"KT_L_Eye\" (belongs under \"Bone_Eye-L\")"
                                    "\r\n\"CP_03\"");
}

TEST_F(ValidationReportText, MaterialsLandInTheirBoxesEachWithItsBlankLine) {
  ValidationReport report;
  // The third field picks the box: true sends the material line to the critical text, false to the
  // warnings, each line preceded by its own blank line.
  report.materials = {{u"KT_Hands", u"KT_Skin", false}, {u"KT_Face", u"KT_Cavity", true}};
  Shown shown;
  EXPECT_TRUE(Run(report, shown));
  EXPECT_EQ(shown.critical, kStop + "\r\n\r\nNeeds material named \"KT_Cavity\" for \"KT_Face\" object.");
  EXPECT_EQ(shown.warnings, "\r\n\r\nNeeds material named \"KT_Skin\" for \"KT_Hands\" object.");
}

TEST_F(ValidationReportText, AMaterialWarningAloneStillOpensTheCriticalMaterialSection) {
  ValidationReport report;
  report.materials = {{u"KT_Shoes", u"KT_Skin", false}};
  const ValidationTexts texts = FormatValidationReport(report);
  // A material warning alone still leaves "\r\n" in the critical text while criticalCount stays 0.
  EXPECT_EQ(texts.critical, "\r\n");
  EXPECT_EQ(texts.criticalCount, 0);
  EXPECT_EQ(texts.warnings, "\r\n\r\nNeeds material named \"KT_Skin\" for \"KT_Shoes\" object.");
  EXPECT_EQ(texts.warningCount, 1);
}

TEST_F(ValidationReportText, EverySectionInItsOrderWithItsMessages) {
  ValidationReport report;
  report.bodyParts = {{BodyPartIssue::kMissing, u"KT_Lower"}, {BodyPartIssue::kWrongName, u"KT_Hat"}};
  report.facialParts = {u"CP_03"};
  report.materials = {{u"KT_L_Eye", u"KT_Lens", true}, {u"KT_Upper", u"KT_Skin", false}};
  report.missingSets = {{u"KT_Hands", u"connect06"}};
  report.setCounts = {{u"KT_Shoes", u"connect04", 14}, {u"KT_Face", u"connect01", 24}};
  report.unmatchedSets = {{u"KT_Upper", u"KT_Lower", u"seam"}};
  // A kMissing entry with an empty name prints "There is no character bone." instead of a named
  // line.
  report.bones = {{BoneIssue::kMustNotAppear, u"Ponytail"}, {BoneIssue::kMissing, u""}, {BoneIssue::kMissing, u"KT_R_Toe"}};
  // The flag value is not printed; only the node name appears in each line.
  report.inherited = {{448, u"KT_L_Calf"}, {0, u"CP_12"}};
  report.hierarchy = {{u"KT_L_Toe", u"KT_L_Foot"}};
  const ValidationTexts texts = FormatValidationReport(report);
  EXPECT_EQ(texts.critical, kStop +
                                "\r\n\r\nInvalid character bones:"
                                "\r\n\"Ponytail\" should not appear."
                                "\r\nThere is no character bone."
                                "\r\nMissing bone named \"KT_R_Toe\""
                                "\r\n\r\nInvalid bone inherited flag:"
                                "\r\nThe Inherited flags of \"KT_L_Calf\" is not correct."
                                "\r\nThe Inherited flags of \"CP_12\" is not correct."
                                "\r\n\r\nInvalid bone hierarchy:"
                                "\r\n\"KT_L_Foot\" should have child bone \"KT_L_Toe\""
                                "\r\n\r\nMissing body parts or wrong naming:"
                                "\r\n\"KT_Lower\""
                                "\r\n\"KT_Hat\""
                                "\r\n\r\nMissing facial models or linkages:"
                                "\r\n\"CP_03\""
                                "\r\n"
                                "\r\nNeeds material named \"KT_Lens\" for \"KT_L_Eye\" object."
                                "\r\n\r\nVertex numbers in Named Selection Sets unmatched:"
                                "\r\n\"seam\" in \"KT_Upper\" object & \"seam\" in \"KT_Lower\" object");
  // 11 = 3 bones + 2 inherited + 1 hierarchy + 2 body parts + 1 facial part + 1 critical material
  // + 1 unmatched set.
  EXPECT_EQ(texts.criticalCount, 11);
  EXPECT_EQ(texts.warnings,
            "\r\n\r\nMissing vetex named selection sets:"
            "\r\n\"connect06\" in \"KT_Hands\" object."
            "\r\n\r\nIncorrect vertex numbers in Named Selection Sets:"
            "\r\n\"connect04\" in \"KT_Shoes\" object must contains 14 vertices."
            "\r\n\"connect01\" in \"KT_Face\" object must contains 24 vertices."
            "\r\n"
            "\r\nNeeds material named \"KT_Skin\" for \"KT_Upper\" object.");
  // 4 = 1 missing set + 2 vertex counts + 1 warning material.
  EXPECT_EQ(texts.warningCount, 4);
}

TEST_F(ValidationReportText, AVertexCountOfASetWithoutAFixedCountIsSkipped) {
  ValidationReport report;
  // "seam" has no fixed count, so its entry is dropped; connect20 reports 28 although the entry
  // says 3.
  report.setCounts = {{u"KT_Upper", u"seam", 7}, {u"KT_Upper", u"connect20", 3}};
  ValidationTexts texts = FormatValidationReport(report);
  // The count is the fixed set's, whatever the entry says.
  EXPECT_EQ(texts.warnings,
            "\r\n\r\nIncorrect vertex numbers in Named Selection Sets:"
            "\r\n\"connect20\" in \"KT_Upper\" object must contains 28 vertices.");
  EXPECT_EQ(texts.warningCount, 1);

  report.setCounts = {{u"KT_Upper", u"seam", 7}};
  texts = FormatValidationReport(report);
  EXPECT_EQ(texts.warningCount, 0);
  Shown shown;
  // Once the only count entry is skipped, nothing is left to report: no dialog opens and the
  // export goes on.
  EXPECT_FALSE(Run(report, shown));
  EXPECT_FALSE(shown.shown);
}

TEST_F(ValidationReportText, NamesAreTextNotFormats) {
  ValidationReport report;
  // Printf-style directives in a name print literally; the umlaut comes out as a single code-page
  // byte, and a character the code page lacks comes out as "?".
  report.bones = {{BoneIssue::kMustNotAppear, u"%s%d%n"}, {BoneIssue::kMissing, u"Kn\u00f6chel \u4e00"}};
  const ValidationTexts texts = FormatValidationReport(report);
  EXPECT_EQ(texts.critical, kStop +
                                "\r\n\r\nInvalid character bones:"
                                "\r\n\"%s%d%n\" should not appear."
                                "\r\nMissing bone named \"Kn\xf6" "chel ?\"");
}

}  // namespace

namespace {

// A node that must not appear, and its line: where it stands, and the names
// it shares with other nodes of the description.
struct PlacedBoneCase {
  const char* what;
  // After the issue and name come the parent's name, the number of nodes sharing the node's own
  // name, then the number sharing the parent's name; a count of 1 adds nothing to the line.
  BoneEntry entry;
  // The line expected after the "Invalid character bones:" header.
  const char* line;
};

TEST_F(ValidationReportText, ANodeThatMustNotAppearIsToldWhereItStandsAndWhichNameRepeats) {
  // The suffix grows in a fixed order: the parent, then ", one of N nodes of that name" for a
  // repeated parent, then "; N nodes are named" for a repeated own name; with no parent given, the
  // plain line is printed.
  const PlacedBoneCase cases[] = {
      {"its parent", {BoneIssue::kMustNotAppear, u"Kappe", u"KT_Spine02", 1, 1}, "\"Kappe\" should not appear (under \"KT_Spine02\")."},
      {"its parent's name repeats", {BoneIssue::kMustNotAppear, u"Kappe", u"Kiste", 1, 2},
       "\"Kappe\" should not appear (under \"Kiste\", one of 2 nodes of that name)."},
      {"its own name repeats", {BoneIssue::kMustNotAppear, u"Kappe", u"KT_Head", 3, 1},
       "\"Kappe\" should not appear (under \"KT_Head\"; 3 nodes are named \"Kappe\")."},
      {"both repeat", {BoneIssue::kMustNotAppear, u"Kappe", u"Kiste", 2, 2},
       "\"Kappe\" should not appear (under \"Kiste\", one of 2 nodes of that name; 2 nodes are named \"Kappe\")."},
      {"no parent known", {BoneIssue::kMustNotAppear, u"Kappe"}, "\"Kappe\" should not appear."},
  };
  for (const PlacedBoneCase& c : cases) {
    ValidationReport report;
    report.bones = {c.entry};
    const ValidationTexts texts = FormatValidationReport(report);
    // c.what is streamed into the failure message to show which case broke.
    EXPECT_EQ(texts.critical, kStop + "\r\n\r\nInvalid character bones:\r\n" + c.line) << c.what;
  }
}

}  // namespace
