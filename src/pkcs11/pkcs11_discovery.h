#pragma once

// Modules registered with p11-kit: the module files named by its module configuration.

#include <string>
#include <string_view>
#include <vector>

namespace dokel::pkcs11 {

// The system and user p11-kit module configuration directories, in reading order:
// /usr/share/p11-kit/modules, /etc/pkcs11/modules, ~/.config/pkcs11/modules. Empty on Windows.
std::vector<std::string> defaultP11KitConfigDirectories();

// Card modules registered with p11-kit on this machine; nothing on Windows.
std::vector<std::string> discoverP11KitModules();

// The module paths of the "*.module" files in configDirectories, in file-name order; a file of a
// later directory replaces one of the same name in an earlier directory, as in p11-kit. Relative
// module paths are resolved against moduleDirectory. Non-card modules and duplicates are left out.
std::vector<std::string> discoverP11KitModules(const std::vector<std::string>& configDirectories,
                                               const std::string& moduleDirectory);

// The value of the first "module:" line of a p11-kit module file, trimmed; "" when the file cannot
// be read, has no such line or a line longer than 65,536 bytes comes first.
std::string readP11KitModulePath(const std::string& file);

// Whether the module file is not a card driver (trust store, keyring, ssh agent, ...).
bool isNonCardModule(std::string_view path);

}  // namespace dokel::pkcs11
