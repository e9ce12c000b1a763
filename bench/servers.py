"""The three servers of the benchmark. Each is a context manager that serves on loopback, with four
worker processes unless told otherwise, and yields a `Server`."""

import contextlib
import dataclasses
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

WORKERS = 4


@dataclasses.dataclass
class Server:
    name: str  # for what it reports
    pid: int
    port: int
    launched: float  # on time.monotonic()
    returns_results: bool = False  # rather than the body as it came

    def memory(self, field="VmRSS"):
        """Resident bytes: now, or at the peak with "VmHWM"."""
        status = dict(line.split(":") for line in open(f"/proc/{self.pid}/status"))
        return int(status[field].split()[0]) * 1024


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


@contextlib.contextmanager
def running(command, **options):
    with subprocess.Popen(command, **options) as process:
        try:
            yield process
        finally:
            process.terminate()


def once_listening(name, process, port, launched, **traits):
    while process.poll() is None:
        with contextlib.suppress(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port)).close()
            return Server(name, process.pid, port, launched, **traits)
        time.sleep(0.001)
    raise SystemExit(f"{name} did not start")


@contextlib.contextmanager
def zeb(tree, workers=WORKERS, threads=1, prefix=()):
    """`prefix` is a command that runs the master, such as a profiler."""
    with tempfile.TemporaryDirectory() as folder:
        archives = Path(folder, "auto_deploy")
        archives.mkdir()
        shutil.copy(tree / "examples/calc.zpk", archives)
        shutil.copy(tree / "bench/busy.zpk", archives)
        port = free_port()
        command = [*prefix, tree / "bin/zarch64/zeb_master", "--http", f"127.0.0.1:{port}",
                   "--vtx-root", tree / "runtime", "--num-workers", str(workers),
                   "--num-threads", str(threads), "--log-root", "log"]
        launched = time.monotonic()
        # Leaving the block closes the console's input, which stops the server.
        with subprocess.Popen(command, cwd=folder, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL) as master:
            yield once_listening("Zeb", master, port, launched, returns_results=True)
        if master.returncode != 0:
            raise SystemExit(f"zeb_master exited with {master.returncode}")


@contextlib.contextmanager
def echo_programs(tree, folder, sockets):
    """Spreads the FastCGI programs over that many sockets, and yields their paths."""
    paths = [f"{folder}/echo_{i}.sock" for i in range(sockets)]
    with contextlib.ExitStack() as stack:
        for path in paths:
            listener = stack.enter_context(socket.socket(socket.AF_UNIX))
            listener.bind(path)
            listener.listen(1024)
            for _ in range(WORKERS // sockets):
                stack.enter_context(running([tree / "bench/fcgi_echo"], stdin=listener))
        yield paths


@contextlib.contextmanager
def peer(name, tree, sockets, configuration, command):
    with tempfile.TemporaryDirectory() as folder, echo_programs(tree, folder, sockets) as paths:
        port = free_port()
        Path(folder, "peer.conf").write_text(configuration(port, paths))
        with running(command, cwd=folder) as process:
            yield once_listening(name, process, port, time.monotonic())


def nginx(tree):
    def configuration(port, paths):
        temporary_paths = " ".join(f"{kind}_temp_path .;" for kind in
                                   ("client_body", "fastcgi", "proxy", "scgi", "uwsgi"))
        return f"""
            daemon off; master_process off; pid nginx.pid;
            events {{ worker_connections 1024; }}
            http {{
              access_log off; keepalive_requests 1000000000; {temporary_paths}
              client_max_body_size 4m; client_body_buffer_size 2m;
              fastcgi_buffer_size 64k; fastcgi_buffers 32 64k; fastcgi_max_temp_file_size 0;
              server {{
                listen 127.0.0.1:{port};
                location / {{
                  fastcgi_param CONTENT_LENGTH $content_length;
                  fastcgi_pass unix:{paths[0]};
                }}
              }}
            }}
        """

    return peer("nginx", tree, 1, configuration, ["nginx", "-p", ".", "-c", "peer.conf", "-e", "stderr"])


def haproxy(tree):
    def configuration(port, paths):
        servers = "".join(f"server echo_{i} {path} proto fcgi maxconn 1\n"
                          for i, path in enumerate(paths))
        return f"""
            global
              nbthread 1
              maxconn 1024
            fcgi-app echo
              docroot /
              option keep-conn
            listen echo
              mode http
              bind 127.0.0.1:{port}
              timeout connect 10s
              timeout client 60s
              timeout server 60s
              http-reuse always
              use-fcgi-app echo
              {servers}"""

    return peer("HAProxy", tree, WORKERS, configuration, ["haproxy", "-db", "-f", "peer.conf"])


@contextlib.contextmanager
def relay(tree, body, prefix=()):
    """A bare relay on the same Asio, whose backend answers every call with `body`."""
    with tempfile.TemporaryDirectory() as folder:
        Path(folder, "body").write_bytes(body)
        port = free_port()
        with running([*prefix, tree / "bench/relay", str(port), "body"], cwd=folder) as process:
            yield once_listening("the relay", process, port, time.monotonic(),
                                 returns_results=True)
