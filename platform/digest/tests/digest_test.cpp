// HA1 values checked against md5sum of the same bytes; users and groups file edits.
#include "platform/digest/digest.h"

#include <gtest/gtest.h>

using namespace platform::digest;

// Each row hashes one user and password under kRealm and compares the digest as lowercase hex
// text. The row with an empty password still needs the colon after the realm, so the hashed bytes
// end in that colon.
TEST(DigestHa1, MatchesMd5sumOfUserRealmPassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* md5sum;  // printf 'user:HALVINVR:password' | md5sum
    };
    const Case cases[] = {
        {"u", "p", "3a1c33e8ce347dcc316b2c0e6f839e06"},
        {"admin", "secret", "be0ae80c0882311e43d01b11074a8379"},
        // Credentials are hashed as UTF-8 bytes: "jürgen" / "pässwörd".
        {"j\xc3\xbcrgen", "p\xc3\xa4ssw\xc3\xb6rd", "2faeb016e76676ea9d1a917a3a0e37fd"},
        {"operator", "", "6631cdcbcbc721f40f64e1b4c57819f0"},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_ha1(c.user, kRealm, c.password), c.md5sum) << c.user;
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(DigestUserName, RefusesNamesThatBreakTheFiles) {
    struct Case {
        // A std::string rather than a char pointer, because one row holds a NUL inside the name.
        // It is built with an explicit length of 3; through a pointer it would end after the "a"
        // and pass as a good name.
        std::string name;
        bool user_ok;
        bool member_ok;
    };
    const Case cases[] = {
        {"operator", true, true},    {"j\xc3\xbcrgen", true, true},
        {"first last", true, false},  // fine for Digest, but groups files split on blanks
        {"", false, false},          {"a:b", false, false},
        {"a\nb", false, false},      {"a\rb", false, false},
        {"a\tb", false, false},      {std::string("a\0b", 3), false, false},
        {"a\x7f", false, false},     {"bad\xc3", false, false},  // cut UTF-8 sequence
    };
    // Both predicates see every row. A name refused as a user is refused as a group member too,
    // and only the inner blank separates them.
    for (const Case& c : cases) {
        EXPECT_EQ(digest_user_name_ok(c.name), c.user_ok) << c.name;
        EXPECT_EQ(digest_group_member_ok(c.name), c.member_ok) << c.name;
    }
}

TEST(DigestUsersFile, SetReplacesAddsAndKeepsOtherLines) {
    const std::string ha1 = digest_ha1("u", kRealm, "p");
    const std::string other = "other:HALVINVR:0123456789abcdef0123456789abcdef\n";
    // Same user under another realm. An entry is found by user and realm together, so this line
    // must survive every edit made for kRealm.
    const std::string foreign = "u:OTHERREALM:0123456789abcdef0123456789abcdef\n";

    // Added to an empty file and to a file whose last line has no line end.
    EXPECT_EQ(digest_users_set("", "u", kRealm, ha1), "u:HALVINVR:" + ha1 + "\n");
    // Cutting the last character leaves the old entry without its line end. The edit has to put it
    // back before appending, or both entries would run together on one line.
    EXPECT_EQ(digest_users_set(other.substr(0, other.size() - 1), "u", kRealm, ha1),
              other + "u:HALVINVR:" + ha1 + "\n");

    // Replaced in place; the same name in another realm and a duplicate line are handled.
    const std::string before = other + "u:HALVINVR:ffffffffffffffffffffffffffffffff\n" + foreign +
                               "u:HALVINVR:eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\n";
    // Of the four lines, the second gets the new hash in its old position, the third stays because
    // its realm differs, and the fourth is dropped as a duplicate. Three lines remain.
    const auto after = digest_users_set(before, "u", kRealm, ha1);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, other + "u:HALVINVR:" + ha1 + "\n" + foreign);

    // A name that is a prefix of another does not match it.
    EXPECT_EQ(digest_users_set(other, "oth", kRealm, ha1), other + "oth:HALVINVR:" + ha1 + "\n");

    // A colon separates the fields of an entry, so such a name is refused with an empty result
    // rather than written. The next call does the same for a hash of the wrong form.
    EXPECT_FALSE(digest_users_set("", "a:b", kRealm, ha1));
    EXPECT_FALSE(digest_users_set("", "u", kRealm, "not-a-hash"));
}

TEST(DigestUsersFile, RemoveAndLookup) {
    const std::string content =
        "a:HALVINVR:0123456789abcdef0123456789abcdef\n"
        "b:HALVINVR:0123456789abcdef0123456789abcdef\r\n"
        "b:OTHER:0123456789abcdef0123456789abcdef\n";
    EXPECT_TRUE(digest_users_has(content, "b", kRealm));
    EXPECT_FALSE(digest_users_has(content, "c", kRealm));
    // The matching line ends in CR LF. Both characters must go with it, and the entry of the same
    // user in the other realm stays.
    const std::string removed = digest_users_remove(content, "b", kRealm);
    EXPECT_EQ(removed,
              "a:HALVINVR:0123456789abcdef0123456789abcdef\n"
              "b:OTHER:0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(digest_users_remove(content, "c", kRealm), content);
}

TEST(DigestGroupsFile, MembershipEdits) {
    struct Case {
        const char* before;
        const char* user;
        // The wanted state, not an action: true adds the user if absent, false removes the user if
        // present.
        bool member;
        const char* after;
    };
    // Asking for a state that already holds changes no membership, yet repeated names still
    // collapse to one. Removal works on every line of the group, and a line that loses its last
    // member stays as a bare "nvr_admin:".
    const Case cases[] = {
        {"", "a", true, "nvr_admin: a\n"},
        {"nvr_admin:\n", "a", true, "nvr_admin: a\n"},
        {"nvr_admin: a b\n", "c", true, "nvr_admin: a b c\n"},
        {"nvr_admin: a b\n", "a", true, "nvr_admin: a b\n"},  // already there: unchanged
        {"nvr_admin: a b\n", "a", false, "nvr_admin: b\n"},
        {"nvr_admin: a\n", "a", false, "nvr_admin:\n"},
        {"nvr_admin: a\n", "z", false, "nvr_admin: a\n"},
        {"other: a\nnvr_admin: b", "a", true, "other: a\nnvr_admin: b a\n"},
        {"other: a\n", "a", false, "other: a\n"},  // only the named group changes
        {"nvr_admin: a a\n", "a", true, "nvr_admin: a\n"},
        {"nvr_admin: a\nnvr_admin: a b\n", "a", false, "nvr_admin:\nnvr_admin: b\n"},
    };
    for (const Case& c : cases) {
        const auto out = digest_groups_set_member(c.before, kAdminGroup, c.user, c.member);
        ASSERT_TRUE(out) << c.before;
        EXPECT_EQ(*out, c.after) << "before: " << c.before << " user " << c.user << " member " << c.member;
        // Reads the edited text back, so the writer and the lookup must agree on the format.
        EXPECT_EQ(digest_groups_has_member(*out, kAdminGroup, c.user), c.member) << *out;
    }
    // Members are separated by blanks, so this name would be read back as two members, "first" and
    // "last".
    EXPECT_FALSE(digest_groups_set_member("", kAdminGroup, "first last", true));
}

TEST(DigestGroupsFile, MembershipLooksOnlyAtTheGroupsOwnLines) {
    // The second line has blanks around the group name, a tab between members and a CR at its end.
    // "nvr_adminx" only starts like the group, "nvr_admin d" has no colon, and the last line has
    // no line end.
    const std::string content = "other: x\n nvr_admin :  a\tb\r\nnvr_adminx: c\nnvr_admin d\nnvr_admin: e";
    // Finding "e" as well as "a" shows that members are gathered from every line of the group, not
    // just the first.
    for (const char* member : {"a", "b", "e"}) EXPECT_TRUE(digest_groups_has_member(content, kAdminGroup, member));
    for (const char* stranger : {"x", "c", "d", "", "nvr_admin", "a\tb"})
        EXPECT_FALSE(digest_groups_has_member(content, kAdminGroup, stranger)) << stranger;
}
