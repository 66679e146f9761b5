// The SSH host keys in the data directory: made on the first start, read back at every start.
#pragma once
#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace bbs::server {

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueKey = std::unique_ptr<ssh_key_struct, KeyFree>;

struct HostKey {
    std::filesystem::path file;
    std::string type;        // as OpenSSH names it: ssh-ed25519, ssh-rsa
    std::string fingerprint; // SHA256:..., as ssh-keygen -l and the client show it
    UniqueKey key;
};

// Makes the keys that are missing (Ed25519, and RSA of 3072 bits for older terminals), each
// 0600; made names the files it wrote. False with the reason.
bool make_host_keys(const std::filesystem::path& data_dir, std::vector<std::string>& made,
                    std::string& error);
// Reads both keys back. False with the reason (a key missing or unreadable).
bool read_host_keys(const std::filesystem::path& data_dir, std::vector<HostKey>& keys,
                    std::string& error);

} // namespace bbs::server
