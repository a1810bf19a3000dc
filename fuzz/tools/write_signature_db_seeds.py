#!/usr/bin/env python3
"""Seeds for the signature database fuzz target: small chains of EFI_SIGNATURE_LIST records,
bare and as efivarfs files (4 attribute bytes first)."""
import os
import struct
import sys
import uuid

SHA256 = uuid.UUID("C1C41626-504C-4092-ACA9-41F936934328").bytes_le
X509 = uuid.UUID("A5C059A1-94E4-4AA7-87B5-AB155C2BF072").bytes_le
OWNER = uuid.UUID("77FA9ABD-0359-4D32-BD60-28F4E78F784B").bytes_le
PKCS7 = uuid.UUID("4AAFD29D-68DF-49EE-8AA9-347D375665A7").bytes_le


def authenticated(lists, signature=b"\x30\x03\x02\x01\x01"):
    """EFI_VARIABLE_AUTHENTICATION_2 (TimeStamp, WIN_CERTIFICATE_UEFI_GUID) before the lists."""
    time = struct.pack("<HBBBBBBIhBB", 2025, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0)
    return time + struct.pack("<IHH", 24 + len(signature), 0x0200, 0x0EF1) + PKCS7 + signature + lists


def signature_list(kind, entries, entry_size):
    body = b"".join(OWNER + e for e in entries)
    return kind + struct.pack("<III", 28 + len(body), 0, entry_size) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    hashes = signature_list(SHA256, [bytes(range(32)), bytes(32)], 48)
    cert = signature_list(X509, [b"\x30\x03\x02\x01\x01"], 21)
    seeds = {
        "sha256_list": hashes,
        "two_lists": hashes + cert,
        "efivarfs_two_lists": struct.pack("<I", 0x27) + hashes + cert,
        "authenticated_two_lists": authenticated(hashes + cert),
        "repeated_entries": signature_list(SHA256, [bytes(32), bytes(32)], 48) + hashes,
        "pem_text": b"subject=CN = x\n-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n",
    }
    for name, data in seeds.items():
        tmp = os.path.join(out, name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(out, name))


if __name__ == "__main__":
    main()
