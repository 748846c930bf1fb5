// The fields of the language database requests' forms, shared by the
// kinds' operation tables.
#pragma once

#include <climits>
#include <cstddef>

#include "frame.h"

namespace appstor::forms {

// A key group at `at`: the application, or the object name.
constexpr Field key_fields(uint16_t at, bool member) {
  return member ? Field{static_cast<uint16_t>(at + 9), VAD_NAME_LEN, Kind::member}
                : Field{at, VAD_APPL_LEN, Kind::name};
}
constexpr Field kLang(uint16_t at) {
  return {static_cast<uint16_t>(at + 6), VAD_LANG_LEN, Kind::name};
}

inline constexpr Field kDb[] = {key_fields(0, false), kLang(0)};
inline constexpr Field kObj[] = {key_fields(0, false), kLang(0), key_fields(0, true)};
inline constexpr Field kDbInt[] = {key_fields(0, false), kLang(0), {9, 0, Kind::index, INT32_MAX}};
inline constexpr Field kObjInt[] = {
    key_fields(0, false), kLang(0), key_fields(0, true), {25, 0, Kind::index, INT32_MAX}};
inline constexpr Field kObjCopy[] = {key_fields(0, false),
                                     kLang(0),
                                     key_fields(0, true),
                                     key_fields(25, false),
                                     kLang(25),
                                     key_fields(25, true),
                                     {50, 0, Kind::index, VAD_COPY_REPLACE}};
inline constexpr Field kDbCopy[] = {key_fields(0, false),
                                    kLang(0),
                                    key_fields(9, false),
                                    kLang(9),
                                    {18, 0, Kind::index, VAD_COPY_REPLACE}};
inline constexpr Field kProps[] = {key_fields(0, false),
                                   kLang(0),
                                   key_fields(0, true),
                                   {25, sizeof(VADSEGProperties::text), Kind::text}};
inline constexpr Field kPiece[] = {
    key_fields(0, false),
    kLang(0),
    key_fields(0, true),
    {25, sizeof(VADSEGProperties::text), Kind::text},
    {offsetof(VADRqSEGPiece, first), 0, Kind::index, VAD_MAX_RECORDS - 1},
    {offsetof(VADRqSEGPiece, n), 0, Kind::count, VAD_PIECE_MAX}};
inline constexpr Tail kPieceTail{offsetof(VADRqSEGPiece, n), sizeof(VADRqSEGPiece), 1};

}  // namespace appstor::forms
