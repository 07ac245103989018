"""Whether Spark can start here: a shared test of the scale-out tests and of the
docs page whose examples start it."""

import os
import shutil

import pytest


def spark_unavailable():
    """Why Spark cannot run here, or None."""
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        return "the JVM does not run under AddressSanitizer's preloaded runtime"
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        if os.environ.get("CI"):
            pytest.fail("no Java runtime in CI: scripts/test installs openjdk-17-jre-headless")
        return "no Java runtime (java); scripts/test installs openjdk-17-jre-headless as root"
    try:
        import pyspark  # noqa: F401
    except ImportError:
        return "pyspark is not installed"
    return None
