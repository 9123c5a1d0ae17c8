/*
 * Builds the behaviour script of an export by parsing a script template, adding a perform command
 * and an animation clip for each clip name, and attaching the printed XML to the exported root as
 * a raw-data record. The template must hold a zObject root whose Commands element holds a Perform
 * element, and a Clips element beside Commands. GenerateScript collects the clip names and runs
 * that build. Only when the build succeeds does it mark every transform clip layer static and
 * prefix the UVW clip layers' children.
 */
#include "exporter/plugin/behaviour_script.h"

#include <tinyxml.h>

#include <initializer_list>
#include <new>

#include "controllers/core/data_clip_control.h"
#include "controllers/core/rts_clip_control.h"
#include "exporter/plugin/max_drn.h"
#include "exporter/plugin/plugin_paths.h"
#include "objectmodel/collectors.h"
#include "objectmodel/raw_data.h"

namespace {

// Appends <name>text</name> (or <name /> for null text) to `parent` and
// answers the new element.
TiXmlElement* AddElement(TiXmlNode* parent, const char* name, const char* text = nullptr) {
  // The cast holds because the node just linked is the new TiXmlElement; the parent owns it from
  // here on.
  auto* element = static_cast<TiXmlElement*>(parent->LinkEndChild(new TiXmlElement(name)));
  if (text != nullptr) element->LinkEndChild(new TiXmlText(text));
  return element;
}

// A child element with its text (null text: an empty element).
struct TextChild {
  const char* name;
  const char* text;
};

void BehaviourScriptAddChildren(TiXmlNode* parent, std::initializer_list<TextChild> children) {
  for (const TextChild& child : children) AddElement(parent, child.name, child.text);
}

// The sequence's RefClipID is the clip name, so it points at the AnimationClip that
// AddAnimationClip creates with the same ID.
void AddPerformCommand(TiXmlElement* perform, const std::string& name) {
  TiXmlElement* command = AddElement(perform, "PerformCommand");
  command->SetAttribute("ID", name.c_str());
  BehaviourScriptAddChildren(command, {{"DisplayName", name.c_str()},
                        {"Persist", "FALSE"},
                        {"RightMenu", "TRUE"},
                        {"HotkeyID", "None"},
                        {"MenuMode", "Object"}});
  TiXmlElement* sequence = AddElement(command, "ClipSeq");
  sequence->SetAttribute("ID", "01");
  sequence->SetAttribute("RefClipID", name.c_str());
  BehaviourScriptAddChildren(sequence, {{"TriggerClip", nullptr}, {"State", nullptr}, {"Delay", "0"}, {"Loop", "1"}});
}

void AddAnimationClip(TiXmlElement* clips, const std::string& name) {
  TiXmlElement* clip = AddElement(clips, "AnimationClip");
  clip->SetAttribute("ID", name.c_str());
  BehaviourScriptAddChildren(clip, {{"TargetType", "Object"}, {"TargetNode", "$"}, {"ClipType", "Animation"}, {"ClipLocation", "$"}});
  TiXmlElement* priority = AddElement(clip, "Priority");
  priority->SetAttribute("ID", "01");
  BehaviourScriptAddChildren(priority, {{"Node", "$"}, {"Value", "200"}});
}

constexpr const char* kPerformChannelPrefix = "PerformChannel_";

}  // namespace

// The first check fails for a null object or an empty name list, since a script without clips is
// not built.
void BuildBehaviourScriptXmlFrom(KT::Result& result, KT::CDorun* object, const std::vector<std::string>& clipNames,
                                 const std::string& scriptTemplate) {
  if (object == nullptr || clipNames.empty()) {
    result = KT::kErrInvalidArg;
    return;
  }
  // The record is allocated before the template is parsed, so a lack of memory is reported before
  // any XML work.
  KT::CPointer<KT::CXmlRawData> record(new (std::nothrow) KT::CXmlRawData());
  if (!record) {
    result = KT::kErrOutOfMemory;
    return;
  }
  TiXmlDocument document;
  document.Parse(scriptTemplate.c_str(), nullptr, TIXML_ENCODING_UTF8);
  // A template that does not parse counts as a missing object, not as a missing element.
  if (document.Error()) {
    result = KT::kErrMissingObject;
    return;
  }
  TiXmlElement* root = document.FirstChildElement("zObject");
  TiXmlElement* commands = root != nullptr ? root->FirstChildElement("Commands") : nullptr;
  TiXmlElement* perform = commands != nullptr ? commands->FirstChildElement("Perform") : nullptr;
  if (perform == nullptr) {
    result = KT::kErrNotFound;
    return;
  }
  // The commands are added before Clips is looked up; if Clips is missing, the local document is
  // discarded and nothing reaches the object.
  for (const std::string& name : clipNames) AddPerformCommand(perform, name);
  TiXmlElement* clips = root->FirstChildElement("Clips");
  if (clips == nullptr) {
    result = KT::kErrNotFound;
    return;
  }
  for (const std::string& name : clipNames) AddAnimationClip(clips, name);

  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  document.Accept(&printer);
  const std::string text = printer.Str();
  // The text with its terminating zero.
  result = record->SetData(static_cast<KT::u32>(text.size() + 1), text.c_str());
  if (KT::Failed(result)) return;
  // The record is attached only after SetData succeeds, so a failed copy leaves the object without
  // a script.
  object->AddCustomData(record.Get());
  result = KT::kOk;
}

void BuildBehaviourScriptXml(KT::Result& result, KT::CDorun* object, const std::vector<std::string>& clipNames) {
  BuildBehaviourScriptXmlFrom(result, object, clipNames, std::string(KT::kBehaviourScriptTemplate));
}

// The progress step is reported even when there is nothing to script.
void CMaxDrn::GenerateScript() {
  StepProgress(10, "Generate Fenwa Script");
  if (nodes.empty() || !root) return;
  std::vector<std::string> names;
  names.reserve(clips.size());
  for (const ClipRecord& clip : clips) names.push_back(ToNarrow(clip.Name));
  KT::Result result = KT::kOk;
  BuildBehaviourScriptXml(result, root.Get(), names);
  // On failure the clip layers keep their static flags and their children keep their names.
  if (KT::Failed(result)) return;

  // The commands play the clip layers as they are: every layer is static.
  std::vector<KT::CRTSClipControl*> clipControls;
  KT::CollectObjects(clipControls, root.Get(), nullptr, false, false);
  for (KT::CRTSClipControl* control : clipControls)
    for (KT::u32 i = 0; i < static_cast<KT::u32>(control->GetStatic().size()); ++i) control->SetStatic(i, true);

  // UVW layers become the channels the commands perform.
  std::vector<KT::CUvwMapClipControl*> uvwControls;
  KT::CollectObjects(uvwControls, root.Get(), nullptr, false, false);
  for (KT::CUvwMapClipControl* control : uvwControls) {
    for (KT::u32 i = 0; i < control->GetChildCount(); ++i) {
      KT::CDorun* child = control->GetChild(i);
      if (child == nullptr) continue;
      // Each call prepends the prefix to the current name, so the channels are renamed on top of
      // their existing names.
      child->SetName(ToWide(kPerformChannelPrefix) + child->GetName());
      child->SetModified();
    }
  }
}
