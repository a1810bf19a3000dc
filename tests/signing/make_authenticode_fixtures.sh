#!/bin/sh
# Authenticode fixtures made at test time with generated keys: certificate chains, signed copies
# of an EFI test application (osslsigncode and sbsign), the PKCS#7 blobs of their certificate
# tables and the image digests they sign. Files that already exist are kept.
#   make_authenticode_fixtures.sh OUT_DIR UNSIGNED.efi
#
# Keys and certificates (NAME.key PEM key, NAME.crt PEM certificate, NAME.cer DER certificate);
# every certificate is valid from 2020-01-01 to 2040-01-01:
#   root         self-signed CA (CN=Test Root CA)
#   intermediate CA issued by root (CN=Test Intermediate CA)
#   leaf         code-signing certificate issued by intermediate (CN=Test Leaf Signer)
#   db           self-signed code-signing certificate (CN=Test db Signer)
#   tsa          self-signed time-stamping certificate (CN=Test TSA), EKU timeStamping
#   unrelated    self-signed certificate that signs nothing (CN=Test Unrelated)
#   chain.crt    intermediate and root (PEM), the certificates added to the leaf's signatures
# Images (copies of UNSIGNED.efi):
#   unsigned.efi            no certificate table
#   leaf.efi                signed by leaf, SHA-256, intermediate and root carried in the signature
#   db-sha1.efi, db-sha256.efi, db-sha384.efi, db-sha512.efi
#                           signed by db with that digest (osslsigncode -h)
#   nested.efi              db SHA-256 primary signature with a leaf SHA-384 signature nested in it
#                           (osslsigncode -nest: one certificate-table entry)
#   appended.efi            sbsign by db, then sbsign by leaf: two certificate-table entries
#   timestamped.efi         signed by leaf, SHA-256, with an RFC 3161 timestamp of the built-in
#                           TSA of osslsigncode (tsa key, time in tsa-time.txt)
#   truncated-table.efi     db-sha256.efi cut in the middle of its certificate table
#   corrupt-signature.efi   db-sha256.efi with the last byte of the signer's signature value flipped
# For every signed image NAME.efi:
#   NAME.p7                 the PKCS#7 SignedData (DER) of the first certificate-table entry
#   NAME.2.p7               the second entry's, when there is one (appended.efi)
#   NAME.sha1 .. NAME.sha512  the Authenticode image digest, hex, one per algorithm
# Also:
#   wrong-content-type.p7   a PKCS#7 SignedData by db whose content type is data, not
#                           SPC_INDIRECT_DATA
#   tsa-time.txt            the TSA's fixed signing time, seconds since 1970
#   shim.p7, shim.sha256, grub.p7, grub.sha256
#                           the same for Debian's signed shim and GRUB, when they are installed
set -eu
out=$1
[ -f "$2" ] || { echo "no such image: $2" >&2; exit 2; }
image=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mkdir -p "$out"
cd "$out"

tsa_time=1600000000
python=/usr/bin/python3

# A minimal CA configuration: fixed validity dates, extensions by profile.
cat >ca.cnf.tmp <<'EOF'
[ca]
default_ca = ca_default
[ca_default]
database = ca-index.txt
new_certs_dir = ca-new
serial = ca-serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[policy_any]
commonName = supplied
[req]
distinguished_name = dn
[dn]
[v3_ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[v3_code]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[v3_tsa]
basicConstraints = CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
mv ca.cnf.tmp ca.cnf
mkdir -p ca-new
[ -f ca-index.txt ] || : >ca-index.txt
[ -f ca-serial ] || echo 1000 >ca-serial

# issue NAME "CN" PROFILE ISSUER (ISSUER "self" for a self-signed certificate)
issue() {
  name=$1 cn=$2 profile=$3 issuer=$4
  [ -f "$name.cer" ] && return 0
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$cn/" -config ca.cnf \
    -keyout "$name.key.tmp" -out "$name.csr" 2>/dev/null
  if [ "$issuer" = self ]; then
    openssl ca -batch -config ca.cnf -selfsign -keyfile "$name.key.tmp" -extensions "$profile" \
      -startdate 20200101000000Z -enddate 20400101000000Z -in "$name.csr" -out "$name.crt.tmp" \
      2>/dev/null
  else
    openssl ca -batch -config ca.cnf -cert "$issuer.crt" -keyfile "$issuer.key" -extensions "$profile" \
      -startdate 20200101000000Z -enddate 20400101000000Z -in "$name.csr" -out "$name.crt.tmp" \
      2>/dev/null
  fi
  openssl x509 -in "$name.crt.tmp" -out "$name.crt"
  rm -f "$name.crt.tmp" "$name.csr"
  mv "$name.key.tmp" "$name.key"
  openssl x509 -in "$name.crt" -outform DER -out "$name.cer.tmp"
  mv "$name.cer.tmp" "$name.cer"
}

issue root "Test Root CA" v3_ca self
issue intermediate "Test Intermediate CA" v3_ca root
issue leaf "Test Leaf Signer" v3_code intermediate
issue db "Test db Signer" v3_code self
issue tsa "Test TSA" v3_tsa self
issue unrelated "Test Unrelated" v3_code self
if [ ! -f chain.crt ]; then
  cat intermediate.crt root.crt >chain.crt.tmp
  mv chain.crt.tmp chain.crt
fi
echo "$tsa_time" >tsa-time.txt.tmp
mv tsa-time.txt.tmp tsa-time.txt

if [ ! -f unsigned.efi ]; then
  cp "$image" unsigned.efi.tmp
  mv unsigned.efi.tmp unsigned.efi
fi

# sign OUTPUT osslsigncode-arguments... (from unsigned.efi unless -in is given)
osslsign() {
  target=$1
  shift
  [ -f "$target" ] && return 0
  rm -f "$target.tmp"
  osslsigncode sign "$@" -out "$target.tmp" >/dev/null
  mv "$target.tmp" "$target"
}

osslsign leaf.efi -certs leaf.crt -key leaf.key -ac chain.crt -h sha256 -in unsigned.efi
for hash in sha1 sha256 sha384 sha512; do
  osslsign "db-$hash.efi" -certs db.crt -key db.key -h "$hash" -in unsigned.efi
done
osslsign nested.efi -certs leaf.crt -key leaf.key -ac chain.crt -h sha384 -nest -in db-sha256.efi
if [ ! -f appended.efi ]; then
  sbsign --key db.key --cert db.crt --output appended.first.tmp unsigned.efi 2>/dev/null
  sbsign --key leaf.key --cert leaf.crt --addcert chain.crt --output appended.efi.tmp \
    appended.first.tmp 2>/dev/null
  rm -f appended.first.tmp
  mv appended.efi.tmp appended.efi
fi
osslsign timestamped.efi -certs leaf.crt -key leaf.key -ac chain.crt -h sha256 \
  -TSA-certs tsa.crt -TSA-key tsa.key -TSA-time "$tsa_time" -in unsigned.efi
if [ ! -f wrong-content-type.p7 ]; then
  echo "not an image digest" >content.txt
  openssl cms -sign -binary -nodetach -outform DER -signer db.crt -inkey db.key -in content.txt \
    -out wrong-content-type.p7.tmp
  mv wrong-content-type.p7.tmp wrong-content-type.p7
fi

# The peer verdicts the fixtures are made for.
check() {
  "$@" >/dev/null 2>&1 || { echo "refused: $*" >&2; exit 1; }
}
check osslsigncode verify -CAfile root.crt -in leaf.efi
check osslsigncode verify -CAfile db.crt -in db-sha256.efi
check osslsigncode verify -CAfile db.crt -in db-sha512.efi
check osslsigncode verify -CAfile root.crt -TSA-CAfile tsa.crt -in timestamped.efi
check sbverify --cert db.crt db-sha256.efi
check sbverify --cert root.crt leaf.efi
check sbverify --cert intermediate.crt leaf.efi

# Byte surgery, certificate-table extraction and the Authenticode digests (test-only helper).
"$python" - <<'EOF'
import hashlib, os, struct

def security_directory(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    count_at = pe + (0x74 if magic == 0x10B else 0x84)
    entry_at = pe + (0x98 if magic == 0x10B else 0xA8)
    if struct.unpack_from("<I", data, count_at)[0] <= 4:
        return pe, entry_at, 0, 0
    offset, size = struct.unpack_from("<II", data, entry_at)
    return pe, entry_at, offset, size

def authenticode_digest(data, name):
    pe, entry_at, cert_offset, cert_size = security_directory(data)
    checksum_at = pe + 0x58
    size_of_headers = struct.unpack_from("<I", data, pe + 0x54)[0]
    h = hashlib.new(name)
    h.update(data[:checksum_at])
    h.update(data[checksum_at + 4:entry_at])
    h.update(data[entry_at + 8:size_of_headers])
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    headers = []
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", data, table + 40 * i + 16)
        if raw_size:
            headers.append((raw_pointer, i, raw_size))
    hashed = size_of_headers
    for raw_pointer, _, raw_size in sorted(headers):
        h.update(data[raw_pointer:raw_pointer + raw_size])
        hashed += raw_size
    end = len(data) - cert_size
    if end > hashed:
        h.update(data[hashed:end])
    return h.hexdigest()

def entries(data):
    _, _, offset, size = security_directory(data)
    at, end = offset, offset + size
    while at + 8 <= end:
        length, revision, kind = struct.unpack_from("<IHH", data, at)
        if length < 8 or at + length > end:
            break
        yield data[at + 8:at + length]
        at += (length + 7) & ~7

def write(path, data):
    if os.path.exists(path):
        return
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)

def der_length(blob):
    # The PKCS#7 blob is padded in its table entry; its own DER header tells its size.
    if blob[1] < 0x80:
        return 2 + blob[1]
    n = blob[1] & 0x7F
    return 2 + n + int.from_bytes(blob[2:2 + n], "big")

signed = open("db-sha256.efi", "rb").read()
_, _, offset, size = security_directory(signed)
write("truncated-table.efi", signed[:offset + size // 2])
corrupt = bytearray(signed)
p7 = next(entries(signed))
corrupt[offset + 8 + der_length(p7) - 1] ^= 0x01
write("corrupt-signature.efi", bytes(corrupt))

def describe(image, name, algorithms):
    if not os.path.exists(image):
        return
    data = open(image, "rb").read()
    for index, blob in enumerate(entries(data)):
        write(name + (".p7" if index == 0 else ".%d.p7" % (index + 1)), blob[:der_length(blob)])
    for algorithm in algorithms:
        write(name + "." + algorithm, (authenticode_digest(data, algorithm) + "\n").encode())

all_algorithms = ["sha1", "sha256", "sha384", "sha512"]
for name in ["leaf", "db-sha1", "db-sha256", "db-sha384", "db-sha512", "nested", "appended",
             "timestamped", "corrupt-signature"]:
    describe(name + ".efi", name, all_algorithms)
describe("/usr/lib/shim/shimx64.efi.signed", "shim", ["sha256"])
describe("/usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed", "grub", ["sha256"])
EOF

# The helper's digest is the one osslsigncode computes.
calculated=$(osslsigncode verify -CAfile db.crt -in db-sha256.efi 2>/dev/null |
  sed -n 's/^Calculated message digest : \([0-9A-F]*\).*/\1/p' | tr 'A-F' 'a-f')
[ "$calculated" = "$(cat db-sha256.sha256)" ] ||
  { echo "Authenticode digest differs from osslsigncode's: $calculated" >&2; exit 1; }
echo "Authenticode fixtures in $out"
