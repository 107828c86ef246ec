"""The latency benchmark's CPU figure: a reader's whole process, the threads that have ended
included (a Wine process starts and ends threads of its own while it reads)."""
import importlib.util
import os
import subprocess
import sys
import time

from harness import REPO, wait_for

BURNER = """
import threading, time
used = []
def burn():
    start = time.thread_time()
    while time.thread_time() - start < 0.2:
        pass
    used.append(time.thread_time())
t = threading.Thread(target=burn)
t.start()
t.join()
print(used[0], flush=True)
time.sleep(30)
"""


def load_latency():
    spec = importlib.util.spec_from_file_location("latency", REPO / "bench" / "latency.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_cpu_time_counts_a_thread_that_has_ended():
    latency = load_latency()
    child = subprocess.Popen([sys.executable, "-c", BURNER], stdout=subprocess.PIPE, text=True)
    try:
        burned = float(child.stdout.readline())
        # The burner's thread is gone from the process, not only from Python.
        assert wait_for(lambda: len(os.listdir(f"/proc/{child.pid}/task")) == 1, 10), \
            os.listdir(f"/proc/{child.pid}/task")
        used = latency.cpu_seconds(child.pid)
        assert used is not None and used >= burned, (used, burned)
    finally:
        child.kill()
        child.wait(10)
    time.sleep(0.1)
    assert latency.cpu_seconds(child.pid) is None, "a process that is gone has no CPU time"
