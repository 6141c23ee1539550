#!/usr/bin/env bash
# Installs what is missing, builds, and runs the controller from the build tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

velt_install_packages
velt_build "$VELT_ROOT/build"

echo
echo "== velt-cdu --headless"
echo "The controller reads its settings and prints what it starts with: its"
echo "version, settings file, configured module, debug log and module folders."
echo
"$VELT_ROOT/build/bin/velt-cdu" --headless "$@"
