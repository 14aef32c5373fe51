#pragma once
// Control characters of the wire formats: client frames, host frames, the
// modem link, key and challenge texts.

inline constexpr char kSTX = '\x02';
inline constexpr char kETX = '\x03';
inline constexpr char kEOT = '\x04';
inline constexpr char kENQ = '\x05';
inline constexpr char kACK = '\x06';
inline constexpr char kNAK = '\x15';
inline constexpr char kDC1 = '\x11';  // opens a key text
inline constexpr char kDC2 = '\x12';  // closes a key text
inline constexpr char kFS = '\x1C';
inline constexpr char kRS = '\x1E';  // opens a challenge text
inline constexpr char kUS = '\x1F';  // closes a challenge text
