#!/usr/bin/env bash
# Builds the program and starts it.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
exec "$BUILD/src/app/quorvane"
