// The kit's product lines on the local screen.
#pragma once

// 61 characters: kit name, version, author and year.
inline constexpr const char kKitBanner[] = "Morvante Door Kit v1.00 - (c) 1996 by the Morvante kit team  ";
// 77 characters: the closing banner of the shutdown.
inline constexpr const char kClosingBanner[] =
    "Morvante Door Kit v1.00 - closing the door; thank you for calling, the makers";
// 76 characters: the banner of the missing-driver message.
inline constexpr const char kDriverBanner[] =
    "Morvante Door Kit v1.00 - serial driver check, by the Morvante kit team     ";
// The rule under every banner: 76 times code page 437 byte 196.
inline constexpr int kRuleLength = 76;
inline constexpr unsigned char kRuleChar = 196;
inline constexpr unsigned char kSquare = 254;  // the "■" that starts a message line

static_assert(sizeof(kKitBanner) - 1 == 61);
static_assert(sizeof(kClosingBanner) - 1 == 77);
static_assert(sizeof(kDriverBanner) - 1 == 76);
