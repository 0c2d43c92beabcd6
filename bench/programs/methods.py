import os

SMALL = os.environ.get("MORVITH_BENCH_SIZE") == "small"


class Account:
    def __init__(self, id, balance):
        self.id = id
        self.balance = balance
        self.ops = 0

    def deposit(self, amount):
        self.balance = self.balance + amount
        self.ops = self.ops + 1

    def withdraw(self, amount):
        if amount > self.balance:
            return False
        self.balance = self.balance - amount
        self.ops = self.ops + 1
        return True

    def get_balance(self):
        return self.balance

    def transfer(self, to, amount):
        if self.withdraw(amount):
            to.deposit(amount)
            return True
        return False


def main():
    rounds = 3000000
    if SMALL:
        rounds = 20000
    accounts = [Account(i, 1000) for i in range(16)]
    failed = 0
    for r in range(rounds):
        frm = accounts[r % 16]
        to = accounts[(r * 7 + 3) % 16]
        if not frm.transfer(to, r % 997):
            failed += 1
            frm.deposit(50)
    total = 0
    ops = 0
    for a in accounts:
        total += a.get_balance()
        ops += a.ops
    print(failed)
    print(total)
    print(ops)


main()
