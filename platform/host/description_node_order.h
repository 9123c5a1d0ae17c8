// The order in which the description writer lists the nodes.
//
// A file names a node's parent, its skin bones and its physique weights'
// nodes by name, and with repeated names the place of the reference in the
// file decides which node it means (NodeNameIndex). The order must keep
// what every reference means, and keep the order of each node's children
// (the host lists them in file order).
#pragma once

#include <string>
#include <vector>

#include "platform/host/scene_description.h"

namespace KT::Host {

// Fills `order` with every node index of `description` once, in writing
// order. The description must pass CheckDescription.
//
// With distinct names the order is the scene tree's, parents first. With
// repeated names it stays as close to that as the references allow: the
// nodes of one name follow one another in the tree's order where the
// references let them, else in the description's own order (which always
// works for a description read from a file). Nodes may come before their
// parents; a file reads a reference to a name not yet seen as the first
// node of that name after it.
//
// False, with `error` naming a node ("node \"N\": ..."), when the file
// cannot express the references: a node with more than two children of its
// own name, or two when its parent, the root or the first of them shares
// the name too or another node of the name has two such children; a
// modifier that names another node of its owner's name (a file reads that
// as the owner itself). Also false, naming the first node whose reference
// the tree's order would change, when none of the orders it tries keeps
// every reference.
bool DescriptionNodeOrder(const SceneDescription& description, std::vector<int>& order, std::string& error);

}  // namespace KT::Host
