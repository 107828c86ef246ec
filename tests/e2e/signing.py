"""A throwaway certificate authority and code-signing certificates, made with openssl in a
temporary folder for the signing tests (never committed, gone with the folder): a valid signer
(a district's subject: organization, locality, state, country), one whose subject has only a
common name, one whose certificate expired, and one whose certificate is for web servers only.
Each PFX is protected by a random password that lives only in the password file."""
import hashlib
import os
import secrets
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

CA_CONFIG = """\
[ ca ]
default_ca = throwaway
[ throwaway ]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[ any ]
commonName = supplied
organizationName = optional
localityName = optional
stateOrProvinceName = optional
countryName = optional
[ code_signing ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[ web_server ]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""


class ThrowawayCa:
    def __init__(self, folder):
        if not shutil.which("openssl") or not shutil.which("osslsigncode"):
            pytest.skip("openssl or osslsigncode is missing (scripts/install-deps.sh installs them)")
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        os.chmod(self.folder, 0o700)
        self.password = secrets.token_urlsafe(24)
        self.password_file = self.folder / "password.txt"
        self.password_file.touch(mode=0o600)
        self.password_file.write_text(self.password + "\n")
        (self.folder / "ca.cnf").write_text(CA_CONFIG)
        (self.folder / "index.txt").write_text("")
        (self.folder / "serial").write_text("1000\n")
        self.ca_pem = self.folder / "ca.pem"
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key",
                      "-out", "ca.pem", "-days", "2", "-subj", "/CN=Velmora Throwaway Test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        self.pfx = self._signer("signer", "code_signing", "-days", "2")
        self.common_name_only_pfx = self._signer("cn-only", "code_signing", "-days", "2",
                                                 subject="/CN=Velmora Test Signer cn-only")
        self.expired_pfx = self._signer("expired", "code_signing", "-startdate", "20200101000000Z",
                                        "-enddate", "20200102000000Z")
        self.web_server_pfx = self._signer("web", "web_server", "-days", "2")
        der = self._openssl("x509", "-in", "signer.pem", "-outform", "DER", text=False)
        # What osslsigncode's -require-leaf-hash compares: the signing certificate itself.
        self.signer_sha256 = hashlib.sha256(der).hexdigest()

    def _openssl(self, *args, text=True):
        r = subprocess.run(["openssl", *args], cwd=self.folder, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert r.returncode == 0, r.stderr.decode(errors="replace")
        return r.stdout.decode() if text else r.stdout

    def _signer(self, name, extensions, *validity, subject=None):
        """A key, a certificate from the CA, and both in NAME.pfx under the password."""
        subject = subject or f"/C=US/ST=Oregon/L=Salem/O=Velmora Test District/CN=Velmora Test Signer {name}"
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                      "-out", f"{name}.csr", "-subj", subject)
        self._openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
                      "-extensions", extensions, "-notext", "-in", f"{name}.csr",
                      "-out", f"{name}.pem", *validity)
        self._openssl("pkcs12", "-export", "-inkey", f"{name}.key", "-in", f"{name}.pem",
                      "-certfile", "ca.pem", "-out", f"{name}.pfx",
                      "-passout", f"file:{self.password_file}")
        return self.folder / f"{name}.pfx"

    def verify(self, path, ca=True):
        """osslsigncode verify of one signed file against the CA, with the signing certificate
        required to be the signer's: (exit code, output)."""
        args = ["osslsigncode", "verify", "-require-leaf-hash", f"sha256:{self.signer_sha256}"]
        if ca:
            args += ["-CAfile", str(self.ca_pem)]
        r = subprocess.run(args + ["-in", str(path)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=120)
        return r.returncode, r.stdout


def is_pe(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


VERSION_BLOCK_KEY = "VS_VERSION_INFO\0".encode("utf-16-le")


def version_string(path, key):
    """A value of a PE file's version block (e.g. "ProductName"), as Windows' file properties and
    AppLocker read it, up to its terminator; None when the file has none."""
    data = Path(path).read_bytes()
    block = data.find(VERSION_BLOCK_KEY)
    at = data.find(key.encode("utf-16-le") + b"\0\0", max(block, 0))
    if at < 0:
        return None
    at += 2 * len(key) + 2
    while data[at:at + 2] == b"\0\0":  # the padding to the value
        at += 2
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def fixed_version(path):
    """The fixed file and product versions of a PE file's version block, as "a.b.c.d" each (what
    AppLocker's file-version rules compare); None when the file has none."""
    data = Path(path).read_bytes()
    at = data.find(struct.pack("<I", 0xFEEF04BD), max(data.find(VERSION_BLOCK_KEY), 0))
    if at < 0:
        return None
    ms, ls, pms, pls = struct.unpack_from("<IIII", data, at + 8)
    text = lambda hi, lo: f"{hi >> 16}.{hi & 0xFFFF}.{lo >> 16}.{lo & 0xFFFF}"
    return text(ms, ls), text(pms, pls)
