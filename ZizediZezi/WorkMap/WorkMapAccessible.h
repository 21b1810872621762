#pragma once
// What a screen reader finds in the work map: the map's painted nodes as children of its
// surface, each with its name, its tooltip as description, its place and a press action.
namespace veviva {

// Installs the accessibility factory of WorkMapView once.
void installWorkMapAccessibility();

}  // namespace veviva
