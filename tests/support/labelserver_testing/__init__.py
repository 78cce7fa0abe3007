"""What the Python tests and benches share: the real server started in a working directory of its
own (harness), TLS and HTTP/2 clients (h2_clients), the routes' answers (route_table), the
stand-in print utility and its modes (stand_in_utility, held_utility, large_answers), and the
private CUPS and Wine worlds (cups_fixture, job_backend_fixture, driver_world, label_images,
wine_machine). CTest puts the folder holding this package on every Python test's path."""
