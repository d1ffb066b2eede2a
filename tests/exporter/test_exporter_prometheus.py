"""A real Prometheus scraping durvex-sim servers through halvik-exporter,
in the relabelling form of tools/exporter/prometheus.yml: the series it
stores, the README's queries, and a server that stops."""
import os
import re
import unittest
from pathlib import Path

from exporter_process import Exporter
from prometheus_server import PROMETHEUS, Prometheus, probe_job
from simulator import Simulator, data_file

FAILED = {"script": "slow-scan.dsc", "status": {"script": "ERROR", "do": "RUN"}, "devices": []}
RUNNING = {"script": "night-run.dsc", "status": {"script": "RUN", "do": "ERROR"},
           "devices": [{"id": "Q", "name": "quench-detector", "description": "QD"}]}


README = Path(__file__).resolve().parents[2] / "tools" / "exporter" / "README.md"


def readme_queries():
    """The queries of the README's PromQL block."""
    block = re.search(r"```promql\n(.*?)```", README.read_text(encoding="utf-8"), re.S).group(1)
    return [line for line in block.splitlines() if line and not line.startswith("#")]


@unittest.skipUnless(os.access(PROMETHEUS, os.X_OK), "Prometheus is not installed (Debian: prometheus)")
class PrometheusTest(unittest.TestCase):
    def server(self, data=None):
        options = []
        if data is not None:
            written = data_file(data)
            options = ["--data", written.__enter__()]
            self.addCleanup(written.__exit__, None, None, None)
        sim = Simulator(options)
        self.addCleanup(sim.stop)
        return sim

    def test_prometheus_stores_each_servers_state_and_sees_one_stop(self):
        sims = [self.server(), self.server(RUNNING), self.server(FAILED)]
        targets = [f"{sim.host}:{sim.port}" for sim in sims]
        exporter = Exporter(targets)
        self.addCleanup(exporter.stop)
        prometheus = Prometheus([
            probe_job("durvex", exporter.address, targets, "devices", "1s"),
            {"job_name": "halvik-exporter", "scrape_interval": "1s",
             "static_configs": [{"targets": [exporter.address]}]},
        ])
        self.addCleanup(prometheus.close)

        def by_instance(result):
            return {labels["instance"]: value for labels, value in result}

        def all_of(expected):
            return lambda result: by_instance(result) == expected

        prometheus.wait_for("durvex_up", all_of(dict.fromkeys(targets, 1.0)))
        prometheus.wait_for("durvex_devices", all_of(dict(zip(targets, [4.0, 1.0, 0.0]))))
        for state, values in [("STOP", [1, 0, 0]), ("RUN", [0, 1, 0]), ("ERROR", [0, 0, 1])]:
            with self.subTest(script=state):
                prometheus.wait_for(f'durvex_script_state{{state="{state}"}}',
                                    all_of(dict(zip(targets, map(float, values)))))
        self.assertEqual(by_instance(prometheus.query('durvex_do_state{state="ERROR"} == 1')), {targets[1]: 1.0})
        queries = readme_queries()
        self.assertEqual(len(queries), 4)
        self.assertEqual(by_instance(prometheus.query(queries[0])), {targets[2]: 1.0})  # the script in ERROR
        for query in queries[1:]:
            with self.subTest(query=query):
                prometheus.query(query)  # Prometheus takes it
        names = prometheus.query('durvex_device_info{device="Q"}')
        self.assertEqual([(labels["instance"], labels["name"]) for labels, _ in names],
                         [(targets[1], "quench-detector")])
        prometheus.wait_for('halvik_exporter_probes_total{job="halvik-exporter",module="devices"} >= 3',
                            lambda result: len(result) == 1)

        sims[1].stop()
        prometheus.wait_for("durvex_up", all_of({targets[0]: 1.0, targets[1]: 0.0, targets[2]: 1.0}))
        self.assertEqual(by_instance(prometheus.query(queries[1])), {targets[1]: 1.0})  # down, and why
        self.assertEqual(prometheus.query(queries[1])[0][0]["reason"], "refused")


if __name__ == "__main__":
    unittest.main()
