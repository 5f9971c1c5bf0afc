#pragma once
// The product's name and its own version, which several parts of the client show or compare.

namespace harbolink {

inline constexpr char productName[] = "harbolink";
inline constexpr char ownVersion[] = "1.0.0";

} // namespace harbolink
