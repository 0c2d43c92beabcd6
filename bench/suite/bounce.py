# bounce (Are-We-Fast-Yet): a hundred balls moving and bouncing off the walls of a box.
import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"

seed = 74755


def next_random():
    global seed
    seed = (seed * 1309 + 13849) & 65535
    return seed


class Ball:
    def __init__(self):
        self.x = next_random() % 500
        self.y = next_random() % 500
        self.x_vel = next_random() % 300 - 150
        self.y_vel = next_random() % 300 - 150

    def bounce(self):
        x_limit = y_limit = 500
        bounced = False
        self.x += self.x_vel
        self.y += self.y_vel
        if self.x > x_limit:
            self.x = x_limit
            self.x_vel = 0 - abs(self.x_vel)
            bounced = True
        if self.x < 0:
            self.x = 0
            self.x_vel = abs(self.x_vel)
            bounced = True
        if self.y > y_limit:
            self.y = y_limit
            self.y_vel = 0 - abs(self.y_vel)
            bounced = True
        if self.y < 0:
            self.y = 0
            self.y_vel = abs(self.y_vel)
            bounced = True
        return bounced


def bounce():
    global seed
    seed = 74755
    balls = [Ball() for _ in range(100)]
    bounces = 0
    for _ in range(50):
        for i in range(100):
            if balls[i].bounce():
                bounces += 1
    return bounces


def main():
    reps = 10 if SMALL else 1000
    total = 0
    for _ in range(reps):
        total += bounce()
    print(total)


main()
