// KT::CBindingSettle: what a file says of its controllers' owners and
// bindings, settled once the file's link pass is over by rules that read
// the file's content, never the order in which its records linked.
//
// A controller's record stores the object it is bound to and the
// containers it is a child of; a container's record stores its children.
// Files the writer makes say the same thing in all three places; a file
// that says it twice and differently loads by these rules:
// - a controller's owners are the containers of the file that list it as a
//   child and that the delivered roots keep with it (CStream::CanReferTo).
//   An owner the controller lists that is no such container (the controller
//   itself, a controller that is no container, a container that does not
//   list it, one that goes with the stream) is dropped; a container that
//   lists it but is not in its list is added, in the order of the
//   containers' records in the file;
// - a controller with owners is bound to its owners' object, whatever it
//   stored: the one object its bound owners have (unbound when none is
//   bound). Owners bound to two objects refuse the file (kErrNotFound, the
//   controller named: CStream::RefuseLoaded; of several such controllers
//   the one first in the file);
// - any other controller keeps the binding it stored when a chain of that
//   object holds it and the delivered roots keep that object with it
//   (CDorun::ConfirmChainBinding); else it is unbound.
// Containers are settled before what they hold, so the children of a
// nested container follow its settled binding.
#pragma once

#include <utility>
#include <vector>

#include "objectmodel/stream.h"

namespace KT {

class CControl;
class CLayerBase;

class CBindingSettle final : public CStream::CLinkPassNote {
 public:
  // For the Link of a controller whose record stored a binding, of one
  // whose record listed owners, and of a container with children: each
  // notes the object for the settle and queues it.
  static void NoteBinding(CStream& stream, CControl* control);
  static void NoteOwners(CStream& stream, CControl* control);
  static void NoteContainer(CStream& stream, CLayerBase* container);

 private:
  static CBindingSettle& Of(CStream& stream);
  Result Settle(CStream& stream);

  std::vector<CControl*> bound_;
  std::vector<CControl*> listing_;
  std::vector<CLayerBase*> containers_;
  bool queued_ = false;
};

}  // namespace KT
