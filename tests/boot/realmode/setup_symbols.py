"""Symbol addresses of the real-mode link (setup.elf), for the scripts that
make changed copies of the image."""
import subprocess


def setup_symbols(elf):
    """{name: address} of every symbol nm lists with an address."""
    out = subprocess.run(["nm", elf], capture_output=True, text=True, check=True).stdout
    return {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines())
            if len(f) == 3}
