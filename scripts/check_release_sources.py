"""A release ships the repository's committed files and nothing else. The sdist
and the wheels are built from the working tree, which they take as they find
it: a file left there untracked (a scratch script, notes) or changed since the
last commit would ship under the release's version.

    python scripts/check_release_sources.py ARCHIVE ROOT

ARCHIVE is a wheel, whose companion files (kestra_frame/, but for the native
core's modules, which are build products that check_extensions.py checks)
must be those of src/kestra_frame, or an sdist, every file of which but its
PKG-INFO must be one of the repository's. Each is compared, byte for byte,
with the file as ROOT's last commit (HEAD) holds it. Where ROOT is no git
checkout (an unpacked sdist), there is nothing to compare with.
"""

import hashlib
import subprocess
import sys
import tarfile
import zipfile

PACKAGE = "kestra_frame/"


def committed(root):
    """{path: blob id} of HEAD's files, and the hash git names blobs by."""
    run = lambda *args: subprocess.run(["git", "-C", root, *args], check=True,  # noqa: E731
                                       capture_output=True).stdout
    object_format = run("rev-parse", "--show-object-format").decode().strip()
    blobs = {}
    for entry in run("ls-tree", "-r", "-z", "HEAD").decode().split("\0"):
        if entry:
            info, path = entry.split("\t", 1)
            blobs[path] = info.split()[2]
    return blobs, getattr(hashlib, object_format)


def shipped_files(archive):
    """{repository path: bytes} of what the archive ships from the sources."""
    if archive.endswith(".whl"):
        with zipfile.ZipFile(archive) as z:
            return {"src/" + n: z.read(n) for n in z.namelist()
                    if n.startswith(PACKAGE) and not n.endswith(".so")}
    with tarfile.open(archive) as t:
        files = {}
        for member in t.getmembers():
            top, _, path = member.name.partition("/")
            if member.isfile() and path != "PKG-INFO":
                files[path] = t.extractfile(member).read()
        return files


def main():
    archive, root = sys.argv[1:]
    try:
        blobs, digest = committed(root)
    except (OSError, subprocess.CalledProcessError):
        print(f"== {root} is no git checkout (or has no commit): {archive} is not checked")
        return
    shipped = shipped_files(archive)
    stray, changed = [], []
    for path, data in sorted(shipped.items()):
        if path not in blobs:
            stray.append(path)
        elif digest(b"blob %d\0" % len(data) + data).hexdigest() != blobs[path]:
            changed.append(path)
    faults = []
    if stray:
        faults.append(f"files no commit holds: {', '.join(stray)} (commit them, or remove them)")
    if changed:
        faults.append(f"files changed since the last commit: {', '.join(changed)} (commit them)")
    if faults:
        sys.exit(f"{archive}: a release must ship the committed sources only; " + "; ".join(faults))
    print(f"== {archive}: its {len(shipped)} source files are the last commit's")


if __name__ == "__main__":
    main()
