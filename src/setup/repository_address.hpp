// The repository a clone fetches, the folder it goes into, and keeping the credentials that an
// address may carry out of every text the page sees.
#pragma once

#include <string>
#include <string_view>

namespace qorm {

// QORM_REPOSITORY_URL exactly as set, when it is valid UTF-8 and not only white space; else the
// project's own repository.
std::string repository_address();

// The address without the user information of its authority: after the first "://", everything
// up to the last "@" before the first "/", "?" or "#" is dropped. An "@" further on stays, and
// an address without "://" is returned unchanged.
std::string address_without_user_info(std::string_view address);

// `text` with the user information removed, as above, from every "://" address in it; there an
// authority also ends at white space, a double quote, "<", ">" and a backtick.
std::string without_address_credentials(std::string_view text);

// `text` without the user information of the configured `address`, from its "://" up to and
// including its last "@", wherever that appears literally and whatever characters it holds (a
// password may hold "/" or white space, which end an authority in the rule above); then without
// the user information of any other address, as above.
std::string without_repository_credentials(std::string_view text, std::string_view address);

// The folder name a clone of `address` gets: the last "/" segment of the address without user
// information and trailing slashes, with every trailing ".git" removed.
std::string clone_folder_name(std::string_view address);

}  // namespace qorm
