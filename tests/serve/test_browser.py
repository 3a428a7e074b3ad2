"""The page of `hemiview serve` in headless Chromium without WebGL (the
server renders its frames, as for any browser without WebGL2): frames come,
dragging pans and tilts, the wheel zooms, the keys turn, a click on the
overview points the view, every layout shows; screenshots go to
HEMIVIEW_SERVE_OUT. test_webgl.py runs the page that dewarps itself."""
import os
import shutil
import statistics
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from serve_support import OUT, Server, clip_path, make_driver, sample_path, wait_for

# Samples of the view's pixels: a grid of 16 x 12 points, RGB each.
PIXELS_JS = """
const c = document.getElementById('view');
const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
const out = [];
for (let j = 0; j < 12; j++) for (let i = 0; i < 16; i++) {
  const x = Math.floor((i + 0.5) * c.width / 16), y = Math.floor((j + 0.5) * c.height / 12);
  const k = 4 * (y * c.width + x);
  out.push(d[k], d[k + 1], d[k + 2]);
}
return out;
"""


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="hemiview-chromium-")
        cls.driver = make_driver(cls.profile, webgl=False)
        cls.driver.set_page_load_timeout(20)
        cls.driver.set_script_timeout(10)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def page(self, key):
        return self.driver.execute_script("return window.hemiview && window.hemiview[arguments[0]];", key)

    def settled(self):
        """Waits until the frame on screen shows the state the page asked for last."""
        wait_for(lambda: self.page("version") and self.page("shownVersion") >= self.page("version"), 10,
                 what="the view to show the last change")

    def pixels(self):
        return self.driver.execute_script(PIXELS_JS)

    def test_page_on_the_sample(self):
        with Server(sample_path()) as server:
            d = self.driver
            d.get(server.url)
            view = d.find_element(By.ID, "view")
            overview = d.find_element(By.ID, "overview")
            # Frames arrive, and keep arriving (a still frame is sent again).
            wait_for(lambda: (self.page("frames") or 0) > 0, 10, what="a first frame")
            first = self.page("frames")
            wait_for(lambda: self.page("frames") > first, 5, what="frames to grow")
            wait_for(lambda: (self.page("overviews") or 0) > 0, 5, what="the overview")
            for key, kind in (("pan", (int, float)), ("tilt", (int, float)), ("fov", (int, float)),
                              ("layout", str), ("frames", int)):
                self.assertIsInstance(self.page(key), kind, key)
            # Without WebGL the server renders, and the page fetches no fisheye frames.
            self.assertEqual(self.page("renderer"), "server")
            self.assertEqual(server.state()["fisheyeEncodes"], 0)
            self.settled()
            before = self.pixels()
            pan, tilt = self.page("pan"), self.page("tilt")

            # Dragging right and down: the view turns left and up.
            ActionChains(d).move_to_element(view).click_and_hold().move_by_offset(120, 40) \
                .move_by_offset(60, 20).release().perform()
            self.settled()
            self.assertNotAlmostEqual(self.page("pan"), pan, places=1)
            self.assertGreater(self.page("tilt"), tilt)
            after = self.pixels()
            changed = sum(1 for a, b in zip(before, after) if abs(a - b) > 24)
            self.assertGreater(changed, len(before) // 4, "the view's pixels did not change")
            state = server.state()
            self.assertAlmostEqual(state["pan"], self.page("pan"), places=3)
            self.assertAlmostEqual(state["tilt"], self.page("tilt"), places=3)

            # The wheel: down widens the field of view, up narrows it.
            fov = self.page("fov")
            ActionChains(d).scroll_from_origin(ScrollOrigin.from_element(view), 0, 200).perform()
            wait_for(lambda: self.page("fov") > fov + 1, 5, what="the wheel to widen the view")
            fov = self.page("fov")
            ActionChains(d).scroll_from_origin(ScrollOrigin.from_element(view), 0, -400).perform()
            wait_for(lambda: self.page("fov") < fov - 1, 5, what="the wheel to narrow the view")
            self.settled()
            self.assertAlmostEqual(server.state()["fov"], self.page("fov"), places=3)

            # Arrow keys: left turns the pan back 5 degrees, up tilts 5 up.
            pan, tilt = self.page("pan"), self.page("tilt")
            view.send_keys(Keys.ARROW_LEFT)
            view.send_keys(Keys.ARROW_UP)
            wait_for(lambda: abs(((self.page("pan") - pan + 180) % 360) - 180 + 5) < 1e-6, 5, what="pan -5")
            self.assertAlmostEqual(self.page("tilt"), min(90, tilt + 5), places=6)
            self.settled()

            # A click on the overview half way from the circle's centre to
            # its right edge: east (pan 90), 45 degrees below the horizon for
            # the equidistant 180-degree lens on a ceiling.
            st = server.state()
            x_in = st["circle"]["x"] + st["circle"]["radius"] / 2
            y_in = st["circle"]["y"]
            box = overview.rect
            factor, ow, oh = st["overview"]["factor"], st["overview"]["width"], st["overview"]["height"]
            x_css = (x_in + 0.5) / (factor * ow) * box["width"]
            y_css = (y_in + 0.5) / (factor * oh) * box["height"]
            ActionChains(d).move_to_element_with_offset(overview, x_css - box["width"] / 2,
                                                        y_css - box["height"] / 2).click().perform()
            wait_for(lambda: abs(self.page("pan") - 90) < 2, 5, what="the click to point east")
            # Within the page's click resolution (a CSS pixel of the overview is 4 input pixels).
            self.assertAlmostEqual(self.page("tilt"), -45, delta=1.0)
            self.settled()
            self.driver.save_screenshot(os.path.join(OUT, "server-page-view.png"))

            # Every layout: the buttons switch, the view takes the layout's size.
            for layout in ("panorama", "double-panorama", "quad", "view"):
                d.find_element(By.ID, "layout-" + layout).click()
                wait_for(lambda: self.page("layout") == layout, 5, what="layout " + layout)
                self.settled()
                st = server.state()
                self.assertEqual(st["layout"], layout)
                size = d.execute_script("const c = document.getElementById('view'); return [c.width, c.height];")
                self.assertEqual(size, [st["output"]["width"], st["output"]["height"]], layout)
                expected_tiles = 4 if layout == "quad" else 2 if layout == "double-panorama" else 1
                self.assertEqual(len(st["footprint"]), expected_tiles, layout)
                if layout == "panorama":
                    # A drag turns a panorama by its start (its left edge's
                    # azimuth); the views' pan stays.
                    self.assertEqual(self.page("start"), st["start"])
                    start, pan = self.page("start"), st["pan"]
                    ActionChains(d).move_to_element(view).click_and_hold().move_by_offset(100, 30) \
                        .release().perform()
                    self.settled()
                    st = server.state()
                    self.assertNotAlmostEqual(self.page("start"), start, places=1)
                    self.assertAlmostEqual(st["start"], self.page("start"), places=3)
                    self.assertEqual(st["pan"], pan)
                elif layout in ("view", "quad"):
                    self.assertIsNone(self.page("start"), layout)
                self.driver.save_screenshot(os.path.join(OUT, "server-page-%s.png" % layout))

            # What a view change costs, from the page's request to its frame on screen.
            latencies = self.page("latencies")
            print("\n  view change to frame on screen (still image): median %.1f ms, max %.1f ms over %d changes"
                  % (statistics.median(latencies), max(latencies), len(latencies)))

    def test_page_on_a_video(self):
        with Server(clip_path()) as server:
            d = self.driver
            d.get(server.url)
            wait_for(lambda: (self.page("frames") or 0) > 5, 10, what="video frames")
            rate = server.state()["input"]["rate"]
            f0, t0 = self.page("frames"), time.monotonic()
            time.sleep(2.0)
            f1, t1 = self.page("frames"), time.monotonic()
            fps = (f1 - f0) / (t1 - t0)
            print("\n  video of %.0f fps shown at %.1f fps in the page" % (rate, fps))
            self.assertLess(fps, rate * 1.15, "the video plays faster than its own rate")
            self.assertGreater(fps, rate * 0.5, "the page shows far fewer frames than the video has")
            # The overview follows the video.
            o0 = self.page("overviews")
            wait_for(lambda: self.page("overviews") > o0 + 5, 5, what="overview frames of the video")
            # View changes while the video plays.
            view = d.find_element(By.ID, "view")
            for _ in range(8):
                ActionChains(d).move_to_element(view).click_and_hold().move_by_offset(40, 0).release().perform()
                self.settled()
            latencies = self.page("latencies")
            print("  view change to frame on screen (video): median %.1f ms, max %.1f ms over %d changes"
                  % (statistics.median(latencies), max(latencies), len(latencies)))
            self.assertTrue(latencies, "no view change was timed")


if __name__ == "__main__":
    unittest.main(verbosity=2)
